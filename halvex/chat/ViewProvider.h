#pragma once

namespace halvex {

// What builds the view of a chat attachment. The logic only carries it from
// the host's factory to the message; building the view is the toolkit's half
// (WidgetViewProvider in halvex/ui), so nothing here sees a widget type.
class ViewProvider {
 public:
  virtual ~ViewProvider() = default;
};

}  // namespace halvex
