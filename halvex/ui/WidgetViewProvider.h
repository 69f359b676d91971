#pragma once

#include "halvex/chat/ViewProvider.h"

class QWidget;

namespace halvex {

// A ViewProvider whose view is a widget: the toolkit half the chat logic
// never sees.
class WidgetViewProvider : public ViewProvider {
 public:
  // A new widget on every call, owned by the caller (give it a parent).
  // Called on the UI thread only.
  virtual QWidget* view() const = 0;
};

// A new widget from `provider`, owned by the caller; null when the provider
// builds no widget. UI thread only.
inline QWidget* viewOf(const ViewProvider& provider) {
  auto* widgets = dynamic_cast<const WidgetViewProvider*>(&provider);
  return widgets ? widgets->view() : nullptr;
}

}  // namespace halvex
