#pragma once

#include <string>
#include <vector>

#include "halvex/core/Observers.h"
#include "halvex/ui/HXWidgetDisplay.h"

namespace halvex::demo {

// The keypad calculator's screen: the value being shown, large, above the
// tape of calculations (one printed line each, oldest first). Every view()
// is a new widget that follows later updates. UI thread only.
class KeypadDisplay : public HXWidgetDisplay {
 public:
  HXDisplayEventDelegate* delegate() const override { return delegate_; }
  void setDelegate(HXDisplayEventDelegate* delegate) override { delegate_ = delegate; }

  void onUpdateValue(const std::string& value) override;
  void onUpdateState(const HXAutomataState&) override {}
  QWidget* view() override;
  void onReset() override;

  void setTape(std::vector<std::string> lines);

  const std::string& value() const { return value_; }
  const std::vector<std::string>& tape() const { return tape_; }

 private:
  HXDisplayEventDelegate* delegate_ = nullptr;
  std::string value_ = "0";
  std::vector<std::string> tape_;
  Observers<> changes_;
};

}  // namespace halvex::demo
