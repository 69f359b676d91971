#pragma once

class QWidget;

namespace halvex {

// Builds the view of a chat attachment. The logic library never touches the
// toolkit: the widget type is only declared here, and providers that build
// one live in halvex/ui.
class ViewProvider {
 public:
  virtual ~ViewProvider() = default;

  // A new widget on every call, owned by the caller (give it a parent).
  // Called on the UI thread only.
  virtual QWidget* view() const = 0;
};

}  // namespace halvex
