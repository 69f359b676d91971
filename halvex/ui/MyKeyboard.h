#pragma once

#include <QSizeF>
#include <memory>
#include <optional>
#include <string>

#include "halvex/calc/HXAutomata.h"
#include "halvex/calc/MyKeyboardViewModel.h"
#include "halvex/ui/HXWidgetKeyboard.h"

namespace halvex {

// The four-function keypad: five rows of four keys drawn in the theme's
// colours and button font. Each tap calls the delegate's onKeyPressed() once
// with the key's press; the keypad never feeds the automaton itself (the
// host does). What the host reports changes the look: the clear key reads
// "C" while the shown value is not "0" (else "AC"), and the key of the
// pending operator swaps its colours.
//
// UI thread only. The delegate is not owned: it must outlive the keyboard
// and every view the keyboard made (views call the delegate they were made
// with). The automaton is kept for the host; the keypad does not use it.
class MyKeyboard : public HXWidgetKeyboard {
 public:
  // The gap between the keys of a row (and between rows).
  static constexpr double kSpacing = 8;

  MyKeyboard(HXKeyboardEventDelegate& delegate, std::shared_ptr<HXAutomata> automata);

  HXKeyboardEventDelegate& delegate() const override { return *delegate_; }
  void setDelegate(HXKeyboardEventDelegate& delegate) override { delegate_ = &delegate; }
  const std::shared_ptr<HXAutomata>& automata() const { return automata_; }

  // Shared with every view the keyboard made.
  MyKeyboardViewModel& viewModel() const { return *viewModel_; }

  CalcBtn getTipOption() const override { return viewModel_->currentTipOption(); }
  // Ignored unless `state` is a MyAutomata::State.
  void onUpdateValue(const std::string& value, const HXAutomataState& state) override;
  void onHighlightOperation(const std::optional<HXInputKey>& op) override;
  // A new keypad widget over the keyboard's view model, reporting to the
  // current delegate; the caller owns it.
  QWidget* keyboardView() override;

  // The side of a square key in a keypad of `viewSize`: five rows fill the
  // height when the keypad is wider than 4:5, else four keys fill the width;
  // never above 100.
  static double keySide(QSizeF viewSize, double spacing = kSpacing);

 private:
  std::shared_ptr<MyKeyboardViewModel> viewModel_ = std::make_shared<MyKeyboardViewModel>();
  HXKeyboardEventDelegate* delegate_;
  std::shared_ptr<HXAutomata> automata_;
};

}  // namespace halvex
