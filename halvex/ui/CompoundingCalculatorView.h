#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "halvex/calc/CompoundingCalculatorViewModel.h"

class QLabel;
class QPushButton;

namespace halvex {

class CompoundingChart;
class HXNumberTextField;

// The compounding calculator's form: principal, rate, compounding frequency,
// period and contribution (with its frequency) rows, the "Calculate" button,
// and, once the view model holds a result, the result rows and (for a series
// of at least 2 points) the chart. Everything but the keyboard focus lives
// in the view model, so a new form over the same view model shows the same
// inputs and result. Return presses none of its buttons, in a dialog too: a
// setting changes only when its button is clicked.
//
// UI thread only; shares ownership of the view model. Reads its Theme from
// its place in the widget tree when shown.
class CompoundingCalculatorView : public QWidget {
 public:
  // The number fields, as the form's focus knows them (none uses frequency).
  enum class Field { principal, interest, frequency, period, contrib };

  explicit CompoundingCalculatorView(std::shared_ptr<CompoundingCalculatorViewModel> vm,
                                     QWidget* parent = nullptr);
  ~CompoundingCalculatorView() override;

  const std::shared_ptr<CompoundingCalculatorViewModel>& viewModel() const { return vm_; }

  // The number field holding the keyboard focus, if any.
  std::optional<Field> focusedField() const;
  // Gives the focus to that field; none takes it away from all four.
  void setFocusedField(std::optional<Field> field);

  // Children by object name, for hosts and tests: "principalField",
  // "rateField", "periodField", "contributionField", "compoundingButton",
  // "contributionButton", "calculateButton", "resultArea", "contributesLabel",
  // "contributesValue", "interestsValue", "sumValue", "chart" (present only
  // while shown).

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void onChanged(CompoundingCalculatorViewModel::Field field);
  void refreshFrequencies();
  void refreshResults();
  void refreshChart();
  void applyTheme();
  HXNumberTextField* field(Field which) const;

  std::shared_ptr<CompoundingCalculatorViewModel> vm_;
  HXNumberTextField* principalField_;
  HXNumberTextField* rateField_;
  HXNumberTextField* periodField_;
  HXNumberTextField* contributionField_;
  QPushButton* compoundingButton_;
  QPushButton* contributionButton_;
  QPushButton* calculateButton_;
  QWidget* resultArea_;
  QLabel* contributesLabel_;
  QLabel* contributesValue_;
  QLabel* interestsLabel_;
  QLabel* interestsValue_;
  QLabel* sumLabel_;
  QLabel* sumValue_;
  CompoundingChart* chart_;
  CompoundingCalculatorViewModel::Changes::Subscription subscription_;
};

}  // namespace halvex
