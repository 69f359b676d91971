#pragma once

#include <memory>

#include "halvex/calc/CompoundingCalculatorViewModel.h"
#include "halvex/ui/HXWidgetDisplay.h"

namespace halvex {

// The compounding calculator as a calculator display: each view() is a new
// CompoundingCalculatorView over the display's view model, so inputs and
// results survive a rebuilt form, focus does not. The display ignores the
// host's value, state and reset, and never calls its delegate.
// UI thread only.
class CompoundingDisplay : public HXWidgetDisplay {
 public:
  // `vm` must not be null.
  explicit CompoundingDisplay(std::shared_ptr<CompoundingCalculatorViewModel> vm)
      : vm_(std::move(vm)) {}

  HXDisplayEventDelegate* delegate() const override { return delegate_; }
  void setDelegate(HXDisplayEventDelegate* delegate) override { delegate_ = delegate; }

  const std::shared_ptr<CompoundingCalculatorViewModel>& vm() const { return vm_; }
  void setVm(std::shared_ptr<CompoundingCalculatorViewModel> vm) { vm_ = std::move(vm); }

  void onUpdateValue(const std::string&) override {}
  void onUpdateState(const HXAutomataState&) override {}
  // A new CompoundingCalculatorView; the caller owns it.
  QWidget* view() override;
  void onReset() override {}

 private:
  HXDisplayEventDelegate* delegate_ = nullptr;
  std::shared_ptr<CompoundingCalculatorViewModel> vm_;
};

}  // namespace halvex
