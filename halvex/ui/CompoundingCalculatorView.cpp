/*
 * Builds the calculator's form once, then keeps it in step with the view model. The number fields
 * read and write the model through getter and setter pairs, while the buttons toggle a frequency
 * or ask for a calculation and leave the result widgets alone. Changes in the model come back
 * through the subscription to onChanged(), which refreshes just the part concerned. Fonts and
 * colours are applied separately, on show and on a style change, because the theme depends on
 * where the form sits in the widget tree.
 */
#include "halvex/ui/CompoundingCalculatorView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <initializer_list>

#include "halvex/calc/MyNumberFormatter.h"
#include "halvex/ui/CompoundingChart.h"
#include "halvex/ui/FittedLabel.h"
#include "halvex/ui/HXNumberTextField.h"
#include "halvex/ui/Theme.h"

namespace halvex {

namespace {

using VmField = CompoundingCalculatorViewModel::Field;

constexpr int kRowSpacing = 10;

// An example amount as the field would show it in the current locale: "5.5"
// must read "5,5" in German, where a point only groups digits.
QString exampleTitle(const char* number) {
  return "ex) " + QString::fromStdString(MyNumberFormatter::format(number));
}

QString frequencyTitle(bool monthly) { return monthly ? "Monthly" : "Annually"; }

// One row of the form, its items 10 apart; a null item is a flexible space.
void addRow(QVBoxLayout* form, std::initializer_list<QWidget*> items) {
  auto* layout = new QHBoxLayout;
  layout->setSpacing(kRowSpacing);
  for (QWidget* item : items) {
    if (item == nullptr) {
      layout->addStretch();
    } else {
      layout->addWidget(item);
    }
  }
  form->addLayout(layout);
}

// The large-title font, made bold.
QFont largeTitle(const Theme& theme) {
  QFont font = theme.typography.body;
  font.setPixelSize(34);
  font.setBold(true);
  return font;
}

QString filledButtonStyle(const QColor& background, const QColor& text, int padding) {
  // Each arg() call fills the lowest-numbered places left, so the order of the chain matters: a
  // padding of 12 becomes "12px 24px", and the pressed colour has to come last.
  return QString(
             "QPushButton { background-color: %1; color: %2; border: none; border-radius: 8px;"
             " padding: %3px %4px; }"
             "QPushButton:pressed { background-color: %5; }")
      .arg(background.name(), text.name())
      .arg(padding)
      .arg(padding * 2)
      .arg(background.darker(120).name());
}

}  // namespace

CompoundingCalculatorView::CompoundingCalculatorView(
    std::shared_ptr<CompoundingCalculatorViewModel> vm, QWidget* parent)
    : QWidget(parent), vm_(std::move(vm)) {
  auto* form = new QVBoxLayout(this);
  // The fields' closures keep this plain pointer, so vm_ must go on holding the same model for as
  // long as they may run.
  CompoundingCalculatorViewModel* model = vm_.get();
  auto makeField = [&](const char* example, const char* name, auto get, auto set) {
    auto* field =
        new HXNumberTextField(exampleTitle(example), {std::move(get), std::move(set)}, 0, this);
    field->setObjectName(name);
    return field;
  };
  principalField_ = makeField(
      "1000", "principalField", [model] { return model->principal(); },
      [model](double v) { model->setPrincipal(v); });
  rateField_ = makeField(
      "5.5", "rateField", [model] { return model->rateAnnual(); },
      [model](double v) { model->setRateAnnual(v); });
  periodField_ = makeField(
      "12", "periodField", [model] { return model->timeInYears(); },
      [model](double v) { model->setTimeInYears(v); });
  contributionField_ = makeField(
      "500", "contributionField", [model] { return model->contribution(); },
      [model](double v) { model->setContribution(v); });

  // Return in a number field presses no button: inside a dialog (the chat's
  // calculator sheet) each push button would otherwise be a default button, and
  // the first of them, a frequency, would flip with every Return.
  auto button = [this](const QString& text, const char* name) {
    auto* made = new QPushButton(text, this);
    made->setObjectName(name);
    made->setAutoDefault(false);
    return made;
  };
  // Both frequency buttons start without text; refreshFrequencies() fills it in at the end of the
  // constructor.
  compoundingButton_ = button({}, "compoundingButton");
  contributionButton_ = button({}, "contributionButton");
  addRow(form, {new QLabel("Principal:", this), principalField_});
  addRow(form, {new QLabel("Rate (%):", this), rateField_});
  addRow(form, {new QLabel("Compounding frequency", this), nullptr, compoundingButton_});
  addRow(form, {new QLabel("Period (years): ", this), periodField_});
  addRow(form, {new QLabel("Regular contribution", this), contributionField_, contributionButton_});

  calculateButton_ = button("Calculate", "calculateButton");
  auto* calculateRow = new QHBoxLayout;
  form->addLayout(calculateRow);
  calculateRow->setContentsMargins(0, kRowSpacing, 0, kRowSpacing);
  calculateRow->addStretch();
  calculateRow->addWidget(calculateButton_);
  calculateRow->addStretch();

  resultArea_ = new QWidget(this);
  resultArea_->setObjectName("resultArea");
  auto* results = new QVBoxLayout(resultArea_);
  results->setSpacing(5);
  auto resultRow = [&](QLabel*& label, QLabel*& value, const char* labelText,
                       const char* valueName) {
    label = new QLabel(labelText, resultArea_);
    // However long the value, the row keeps to the form's width.
    auto* fitted = new FittedLabel(resultArea_);
    fitted->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value = fitted;
    value->setObjectName(valueName);
    auto* line = new QHBoxLayout;
    line->addWidget(label);
    line->addStretch();
    // Stretch 1 against the spacer's 0 hands the row's spare width to the value, so its text
    // shrinks only when that whole width is too little.
    line->addWidget(value, 1);
    results->addLayout(line);
  };
  // The label starts empty because its text carries a percentage, which refreshResults() writes.
  resultRow(contributesLabel_, contributesValue_, "", "contributesValue");
  contributesLabel_->setObjectName("contributesLabel");
  resultRow(interestsLabel_, interestsValue_, "Interests", "interestsValue");
  resultRow(sumLabel_, sumValue_, "Sum", "sumValue");
  form->addWidget(resultArea_);

  // The chart watches the same view model for its points; the form decides only whether it is
  // visible.
  chart_ = new CompoundingChart(vm_, this);
  chart_->setObjectName("chart");
  form->addWidget(chart_, 1);
  // While the chart is hidden, this spacer takes up the spare height and keeps the rows together
  // at the top.
  form->addStretch();

  connect(calculateButton_, &QPushButton::clicked, this, [this] {
    // Clearing the focus comes first, so whatever a field does on losing it is done before
    // calculate() runs.
    setFocusedField(std::nullopt);
    vm_->calculate();
  });
  // Both frequency buttons are two-way toggles that recalculate at once: monthly becomes annually,
  // anything else becomes monthly. The handlers set no button text; that is left to onChanged().
  connect(compoundingButton_, &QPushButton::clicked, this, [this] {
    vm_->setCompoundingFrequency(vm_->compoundingFrequency() == CompoundingFrequency::monthly
                                     ? CompoundingFrequency::annually
                                     : CompoundingFrequency::monthly);
    vm_->calculate();
  });
  connect(contributionButton_, &QPushButton::clicked, this, [this] {
    vm_->setContributionFrequency(vm_->contributionFrequency() == ContributionFrequency::monthly
                                      ? ContributionFrequency::annually
                                      : ContributionFrequency::monthly);
    vm_->calculate();
  });

  // Subscribed once every widget that onChanged() touches exists. The refreshes after it draw the
  // model's present state, since a shared model may already hold a result from an earlier form.
  subscription_ = vm_->observe([this](VmField changed) { onChanged(changed); });
  refreshFrequencies();
  refreshResults();
  refreshChart();
}

// Members go in reverse order of declaration, so subscription_ is destroyed before the form lets
// go of vm_; the child widgets follow later, with the QWidget base.
CompoundingCalculatorView::~CompoundingCalculatorView() = default;

void CompoundingCalculatorView::onChanged(VmField changed) {
  switch (changed) {
    case VmField::principal:
      principalField_->boundValueChanged();
      break;
    case VmField::rateAnnual:
      rateField_->boundValueChanged();
      break;
    case VmField::timeInYears:
      periodField_->boundValueChanged();
      break;
    case VmField::contribution:
      contributionField_->boundValueChanged();
      break;
    case VmField::compoundingFrequency:
    case VmField::contributionFrequency:
      refreshFrequencies();
      break;
    case VmField::futureValueOverTime:
      refreshChart();
      break;
    // Every field without a case above counts as part of the result. A new input added to the enum
    // would land here too, and would need its own case to reach its widget.
    default:
      refreshResults();
      break;
  }
}

void CompoundingCalculatorView::refreshFrequencies() {
  compoundingButton_->setText(
      frequencyTitle(vm_->compoundingFrequency() == CompoundingFrequency::monthly));
  contributionButton_->setText(
      frequencyTitle(vm_->contributionFrequency() == ContributionFrequency::monthly));
}

void CompoundingCalculatorView::refreshResults() {
  // The sum's text alone decides whether there is a result: while it is empty the other texts are
  // still written, but the area holding them is hidden.
  const bool hasResult = !vm_->strResult().empty();
  // A percentage of 40 reads "Contributes (40%)"; the cast makes the argument match %lld.
  contributesLabel_->setText(QString::asprintf(
      "Contributes (%lld%%)", static_cast<long long>(vm_->totalContributePercent())));
  contributesValue_->setText(QString::fromStdString(vm_->totalContribute()));
  interestsValue_->setText(QString::fromStdString(vm_->totalInterest()));
  sumValue_->setText(QString::fromStdString(vm_->strResult()));
  resultArea_->setVisible(hasResult);
}

void CompoundingCalculatorView::refreshChart() {
  chart_->setVisible(vm_->futureValueOverTime().size() >= 2);
}

HXNumberTextField* CompoundingCalculatorView::field(Field which) const {
  switch (which) {
    case Field::principal:
      return principalField_;
    case Field::interest:
      return rateField_;
    case Field::period:
      return periodField_;
    case Field::contrib:
      return contributionField_;
    case Field::frequency:
      break;
  }
  return nullptr;
}

std::optional<CompoundingCalculatorView::Field> CompoundingCalculatorView::focusedField() const {
  // Frequency is left out on purpose: field() returns null for it, and the result is dereferenced
  // here unchecked.
  for (Field which : {Field::principal, Field::interest, Field::period, Field::contrib}) {
    if (field(which)->hasFocus()) return which;
  }
  return std::nullopt;
}

// Asking for frequency changes nothing, as it has no widget and the early return leaves the
// present focus alone. With no value, focus is cleared only if one of the four number fields has
// it; a focused button keeps it.
void CompoundingCalculatorView::setFocusedField(std::optional<Field> which) {
  if (which) {
    if (HXNumberTextField* target = field(*which)) target->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (const auto current = focusedField()) field(*current)->clearFocus();
}

void CompoundingCalculatorView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // applyTheme() sets style sheets on the child buttons, whose own StyleChange events do not come
  // here, so this does not loop. Setting one on the form itself would.
  if (event->type() == QEvent::StyleChange) applyTheme();
}

void CompoundingCalculatorView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  applyTheme();
}

void CompoundingCalculatorView::applyTheme() {
  const Theme theme = Theme::of(this);
  for (HXNumberTextField* f : {principalField_, rateField_, periodField_, contributionField_}) {
    f->setFont(theme.typography.displayMedium);
  }
  QFont headline = theme.typography.headline;
  headline.setBold(true);
  calculateButton_->setFont(headline);
  calculateButton_->setStyleSheet(
      filledButtonStyle(theme.colors.buttonOperatorColor, theme.colors.buttonTextColor, 12));
  for (QPushButton* button : {compoundingButton_, contributionButton_}) {
    button->setStyleSheet(
        filledButtonStyle(theme.colors.tintColor, theme.colors.buttonTextColor, 6));
  }
  // For the value this is an upper limit: as a FittedLabel it goes from 34 pixels down to 17 when
  // the sum is wide, while the "Sum" label stays at 34.
  const QFont sumFont = largeTitle(theme);
  sumLabel_->setFont(sumFont);
  sumValue_->setFont(sumFont);
}

}  // namespace halvex
