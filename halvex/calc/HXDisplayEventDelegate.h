#pragma once

#include <string>

namespace halvex {

// Receives what a display's user does. No display of this library reports
// anything yet; the operation does nothing unless overridden.
class HXDisplayEventDelegate {
 public:
  virtual ~HXDisplayEventDelegate() = default;
  virtual void onDisplayEvent(const std::string& event) { (void)event; }
};

}  // namespace halvex
