/*
 * Types into, clicks and reads the compounding calculator form, then checks the sums, labels,
 * focus and chart it shows. The view model is given a one-thread pool for its engine and Qt's main
 * executor, so results arrive some time after a click and the tests poll for them while Qt's
 * events run. Widgets are looked up by object name, which ties the tests to the names the form
 * gives them. The last two tests build their own objects, one to read the examples in German
 * format and one for the calculator that supplies the display.
 */
#include "halvex/ui/CompoundingCalculatorView.h"

#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHelpEvent>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <cmath>
#include <memory>
#include <vector>

#include "halvex/ui/CompoundingCalculator.h"
#include "halvex/ui/CompoundingChart.h"
#include "halvex/ui/CompoundingDisplay.h"
#include "halvex/ui/FittedLabel.h"
#include "halvex/ui/HXNumberTextField.h"
#include "halvex/ui/QtMainExecutor.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/qt/UiTesting.h"

namespace halvex {
namespace {

class CompoundingCalculatorViewTest : public ::testing::Test {
 protected:
  // main and engineThread are declared before vm, so both are ready when the view model takes
  // them; the view is then built on the finished model.
  CompoundingCalculatorViewTest()
      : vm(std::make_shared<CompoundingCalculatorViewModel>(main, engineThread.get_executor())) {
    view = std::make_unique<CompoundingCalculatorView>(vm);
    view->resize(520, 760);
  }

  template <typename T>
  T* child(const char* name) const {
    T* found = view->findChild<T*>(name);
    // EXPECT reports a missing name without ending the test, so the caller still gets the null
    // pointer back.
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QString text(const char* label) const { return child<QLabel>(label)->text(); }

  // Keys reach the field through QTest, so its own input rules apply to them. The period starts as
  // "1": without the selection, typing 10 would add to that 1 instead of replacing it.
  void type(const char* fieldName, const char* keys) {
    auto* field = child<HXNumberTextField>(fieldName);
    field->setFocus();
    // Typed over what the field shows, as a user selecting it all would.
    field->selectAll();
    QTest::keyClicks(field, keys);
  }
  void click(const char* buttonName) {
    QTest::mouseClick(child<QPushButton>(buttonName), Qt::LeftButton);
  }
  // Compares the text as displayed, rounding and separators included, so a sum of 1628.89 has to
  // be awaited as "1,629".
  bool waitForSum(const QString& sum) {
    return testing::waitUntil([&] { return text("sumValue") == sum; });
  }
  // isVisible() is also false while the form itself is not shown, so a test has to show the form
  // before this says anything about the result.
  bool resultShown() const { return view->findChild<QWidget*>("resultArea")->isVisible(); }
  CompoundingChart* chart() const { return view->findChild<CompoundingChart*>("chart"); }
  QValueAxis* valueAxis() const {
    // Both axes are attached to the series; type and orientation together pick out the value axis.
    // Null means that none is attached.
    for (QAbstractAxis* axis : chart()->series()->attachedAxes()) {
      auto* values = qobject_cast<QValueAxis*>(axis);
      if (values != nullptr && values->orientation() == Qt::Vertical) return values;
    }
    return nullptr;
  }
  // The axis labels as drawn, with where they are drawn in the view.
  std::vector<std::pair<QString, QRect>> axisLabels() const {
    std::vector<std::pair<QString, QRect>> labels;
    // The labels are text items in the chart's scene. A QGraphicsItem is no QObject, hence
    // dynamic_cast; hidden and empty items are passed over because nothing of them is seen.
    for (QGraphicsItem* item : chart()->scene()->items()) {
      auto* text = dynamic_cast<QGraphicsTextItem*>(item);
      if (text == nullptr || !text->isVisible() || text->toPlainText().isEmpty()) continue;
      // Axis titles are not labels.
      if (text->toPlainText() == "Date" || text->toPlainText() == "Value") continue;
      // Mapped out of scene coordinates, because callers compare the rectangles with
      // chart()->rect() and with one another in pixels.
      labels.emplace_back(text->toPlainText(),
                          chart()->mapFromScene(text->sceneBoundingRect()).boundingRect());
    }
    return labels;
  }
  // Sets the plan on the view model directly, so amounts such as 1e200 need not pass through a
  // field. A failing ASSERT in here ends just this helper, and the calling test goes on.
  void calculatePlan(double principal, double rate, double years, double contribution = 0) {
    vm->setPrincipal(principal);
    vm->setRateAnnual(rate);
    vm->setTimeInYears(years);
    vm->setContribution(contribution);
    // Counts from 0 on every call and is hooked up before calculate(), so no publication is
    // missed. When a test calls this in a loop, the chart is still visible from the round before,
    // and chartShown() alone would pass at once with the old series.
    int published = 0;
    auto subscription = vm->observe([&](CompoundingCalculatorViewModel::Field field) {
      if (field == CompoundingCalculatorViewModel::Field::futureValueOverTime) ++published;
    });
    vm->calculate();
    ASSERT_TRUE(testing::waitUntil([&] { return published > 0 && chartShown(); }));
    // Lets the event loop lay out the chart before callers read label rectangles and the plot
    // area.
    QTest::qWait(50);
  }
  bool chartShown() const { return view->findChild<QWidget*>("chart")->isVisible(); }

  // The order of these members matters: the locale is in place before the form formats a number,
  // and destruction runs backwards, so the view goes before the pool and the executor below it.
  testing::ScopedLocale locale{"en_US"};
  QtMainExecutor main{qApp};
  boost::asio::thread_pool engineThread{1};
  std::shared_ptr<CompoundingCalculatorViewModel> vm;
  std::unique_ptr<CompoundingCalculatorView> view;
};

TEST_F(CompoundingCalculatorViewTest, ShowsTheFormAloneUntilTheFirstResult) {
  ASSERT_TRUE(testing::showActive(*view));
  // Only the period starts at a number other than 0 (one year).
  for (const char* field : {"principalField", "rateField", "contributionField"}) {
    EXPECT_EQ(child<HXNumberTextField>(field)->text(), "") << field;
  }
  EXPECT_EQ(child<HXNumberTextField>("periodField")->text(), "1");
  // The examples follow the locale too, here with the group comma and decimal point of en_US.
  EXPECT_EQ(child<HXNumberTextField>("principalField")->placeholderText(), "ex) 1,000");
  EXPECT_EQ(child<HXNumberTextField>("rateField")->placeholderText(), "ex) 5.5");
  EXPECT_EQ(child<HXNumberTextField>("periodField")->placeholderText(), "ex) 12");
  EXPECT_EQ(child<HXNumberTextField>("contributionField")->placeholderText(), "ex) 500");
  EXPECT_EQ(child<QPushButton>("compoundingButton")->text(), "Annually");
  EXPECT_EQ(child<QPushButton>("contributionButton")->text(), "Monthly");
  EXPECT_EQ(child<QPushButton>("calculateButton")->text(), "Calculate");
  EXPECT_FALSE(resultShown());
  EXPECT_FALSE(chartShown());
}

TEST_F(CompoundingCalculatorViewTest, CalculatesTheTypedPlanAfterTakingTheFocusAway) {
  ASSERT_TRUE(testing::showActive(*view));
  type("principalField", "1000");
  type("rateField", "5");
  type("periodField", "10");
  EXPECT_EQ(view->focusedField(), CompoundingCalculatorView::Field::period);
  // The typed text alone calculates nothing.
  QTest::qWait(20);
  EXPECT_FALSE(resultShown());
  // Starts as a field, not as nullopt, so the check below fails if the observer is not called at
  // all as well as if the focus is still in the form.
  std::optional<CompoundingCalculatorView::Field> focusWhenCalculating =
      CompoundingCalculatorView::Field::period;
  auto subscription = vm->observe([&](CompoundingCalculatorViewModel::Field field) {
    if (field == CompoundingCalculatorViewModel::Field::strResult)
      focusWhenCalculating = view->focusedField();
  });
  click("calculateButton");
  // 1000 * 1.05^10 is 1628.89, shown as 1,629. The 1,000 paid in is 61 % of that, and the other
  // 629 is interest.
  ASSERT_TRUE(waitForSum("1,629"));
  EXPECT_EQ(focusWhenCalculating, std::nullopt);
  EXPECT_EQ(text("contributesLabel"), "Contributes (61%)");
  EXPECT_EQ(text("contributesValue"), "1,000");
  EXPECT_EQ(text("interestsValue"), "629");
  EXPECT_TRUE(resultShown());
  ASSERT_TRUE(chartShown());
  QLineSeries* line = view->findChild<CompoundingChart*>("chart")->series();
  ASSERT_EQ(line->count(), 10);
  EXPECT_EQ(line->at(0).y(), 1000);
  EXPECT_EQ(line->color(), QColor(Qt::blue));
  QStringList axisTitles;
  for (const QAbstractAxis* axis : line->attachedAxes()) axisTitles << axis->titleText();
  // Sorted so that the comparison does not depend on the order in which the axes were attached.
  axisTitles.sort();
  EXPECT_EQ(axisTitles, (QStringList{"Date", "Value"}));
}

TEST_F(CompoundingCalculatorViewTest, FrequencyButtonsToggleAndRecalculate) {
  ASSERT_TRUE(testing::showActive(*view));
  // With no rate the title changes and nothing is calculated.
  click("compoundingButton");
  EXPECT_EQ(child<QPushButton>("compoundingButton")->text(), "Monthly");
  // A result would arrive late, so its absence is checked after a short wait rather than right
  // after the click.
  QTest::qWait(20);
  EXPECT_FALSE(resultShown());
  // Back to yearly compounding, which the sum of 1,629 below depends on.
  click("compoundingButton");
  EXPECT_EQ(child<QPushButton>("compoundingButton")->text(), "Annually");

  type("principalField", "1000");
  type("rateField", "5");
  type("periodField", "10");
  click("calculateButton");
  ASSERT_TRUE(waitForSum("1,629"));
  // With a rate set, the toggle recalculates without a click on Calculate: 1000 * (1 + 0.05 /
  // 12)^120 is 1647.01.
  click("compoundingButton");
  EXPECT_EQ(vm->compoundingFrequency(), CompoundingFrequency::monthly);
  ASSERT_TRUE(waitForSum("1,647"));
  type("contributionField", "100");
  // Toggling from monthly to yearly payments also recalculates and picks up the 100 just typed.
  // The principal grows to 1647.01 and the payments, each made at the end of its year, to 1264.63,
  // together 2911.64. Paid in are 1000 + 10 * 100 = 2000.
  click("contributionButton");
  EXPECT_EQ(child<QPushButton>("contributionButton")->text(), "Annually");
  // Ten yearly payments of 100 on top, under monthly compounding.
  ASSERT_TRUE(waitForSum("2,912"));
  EXPECT_EQ(text("contributesValue"), "2,000");
}

TEST_F(CompoundingCalculatorViewTest, AShortPeriodShowsTheResultWithoutAChart) {
  ASSERT_TRUE(testing::showActive(*view));
  type("principalField", "1000");
  type("rateField", "5");
  type("periodField", "1.5");
  click("calculateButton");
  // 1000 * 1.05^1.5 is 1075.93: a year and a half is enough for a sum, while the chart stays
  // hidden.
  ASSERT_TRUE(waitForSum("1,076"));
  EXPECT_TRUE(resultShown());
  EXPECT_FALSE(chartShown());
}

TEST_F(CompoundingCalculatorViewTest, ANewFormOverTheSameViewModelKeepsInputsAndResult) {
  vm->setPrincipal(1000);
  vm->setRateAnnual(5);
  vm->setTimeInYears(10);
  vm->calculate();
  ASSERT_TRUE(testing::waitUntil([&] { return !vm->strResult().empty(); }));
  CompoundingDisplay display(vm);
  // The caller owns the widget that view() returns. Nothing is awaited after show(), so the new
  // form has to take the inputs and the finished result from the model as it comes up, not from a
  // later change.
  std::unique_ptr<QWidget> again(display.view());
  again->show();
  auto* principal = again->findChild<HXNumberTextField*>("principalField");
  ASSERT_NE(principal, nullptr);
  EXPECT_EQ(principal->text(), "1,000");
  EXPECT_EQ(again->findChild<QLabel*>("sumValue")->text(), "1,629");
  EXPECT_TRUE(again->findChild<QWidget*>("resultArea")->isVisible());
}

TEST_F(CompoundingCalculatorViewTest, ALongResultNeverWidensTheWindow) {
  QWidget window;
  view->setParent(&window);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(view.get());
  window.resize(860, 720);
  ASSERT_TRUE(testing::showActive(window));
  // Taken while the form has no result yet, as the measure for its width once the long sum is in.
  const int minimumBefore = window.minimumSizeHint().width();
  // 100,000 % a year for ten years: a sum of some forty digits.
  type("principalField", "1000");
  // The yearly factor is 1 + 1000 = 1001, so ten years take 1,000 to about 1e33.
  type("rateField", "100000");
  type("periodField", "10");
  click("calculateButton");
  // Any text will do here, since the digits are compared with strResult() further down.
  ASSERT_TRUE(testing::waitUntil([&] { return !text("sumValue").isEmpty(); }));
  QTest::qWait(50);
  EXPECT_EQ(window.width(), 860);
  EXPECT_LE(window.minimumSizeHint().width(), minimumBefore);
  for (const char* name : {"calculateButton", "compoundingButton", "contributionButton", "sumValue",
                           "interestsValue", "contributesValue"}) {
    auto* widget = child<QWidget>(name);
    // mapTo() gives the place in window coordinates, whatever parents lie between the widget and
    // the window.
    const QRect inWindow(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    EXPECT_TRUE(window.rect().contains(inWindow)) << name;
  }
  // The value is drawn smaller or cut, and reads in full as the label's text and tooltip.
  auto* sum = child<FittedLabel>("sumValue");
  ASSERT_NE(sum, nullptr);
  EXPECT_FALSE(sum->isFullyShown());
  EXPECT_EQ(sum->text().toStdString(), vm->strResult());
  // Sent straight to the label, so the tooltip text can be read at once, without a hover and its
  // delay.
  QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), sum->mapToGlobal(QPoint(4, 4)));
  QApplication::sendEvent(sum, &help);
  EXPECT_EQ(QToolTip::text(), sum->text());
  QToolTip::hideText();
  // Taken out again before the window is destroyed: a QWidget deletes its children, and the
  // fixture's unique_ptr deletes the view as well.
  view->setParent(nullptr);
}

TEST_F(CompoundingCalculatorViewTest, AFlatSeriesGetsARangeToZero) {
  ASSERT_TRUE(testing::showActive(*view));
  struct Row {
    double principal, low, high;
  };
  // Nothing paid in: every point is 0; or a rate too small to show.
  for (const Row row : {Row{0, 0, 1}, Row{1000, 0, 1000}}) {
    // The rate is tiny but not 0, because without a rate nothing is calculated. On 1,000 it adds
    // about 1e-10 in ten years, so the points are level to the eye and the axis must still get a
    // range with some height.
    calculatePlan(row.principal, 1e-12, 10);
    ASSERT_NE(valueAxis(), nullptr);
    EXPECT_EQ(valueAxis()->min(), row.low) << row.principal;
    EXPECT_EQ(valueAxis()->max(), row.high) << row.principal;
    EXPECT_FALSE(axisLabels().empty());
  }
}

TEST_F(CompoundingCalculatorViewTest, HugeAmountsGetShortAxisLabels) {
  view->resize(700, 760);
  ASSERT_TRUE(testing::showActive(*view));
  for (const double principal : {1e15, 1e200}) {
    // 900 % a year multiplies by 10, so sixty years add sixty powers of ten: 1e75 and 1e260, the
    // second still below the largest double of about 1.8e308.
    calculatePlan(principal, 900, 60);
    const auto labels = axisLabels();
    ASSERT_FALSE(labels.empty());
    for (const auto& [label, where] : labels) {
      EXPECT_LE(label.size(), 10) << label.toStdString();
      EXPECT_TRUE(chart()->rect().contains(where)) << label.toStdString();
    }
    // Labels could fit and yet squeeze the curve, so more than half of the width has to remain for
    // the plot.
    EXPECT_GT(chart()->chart()->plotArea().width(), chart()->width() / 2);
  }
}

TEST_F(CompoundingCalculatorViewTest, YearLabelsAreEvenWholeYearsThatDoNotRunTogether) {
  ASSERT_TRUE(testing::showActive(*view));
  const int widths[] = {534, 860};
  std::pair<double, double> firstRange;
  for (const int width : widths) {
    view->resize(width, 760);
    calculatePlan(1000, 5, 10);
    std::vector<std::pair<int, QRect>> years;
    for (const auto& [label, where] : axisLabels()) {
      bool isYear = false;
      const int year = label.toInt(&isYear);
      // toInt() refuses "1,000" because of the comma, which drops the value labels; the bound
      // keeps out smaller plain numbers.
      if (isYear && year > 2000) years.emplace_back(year, where);
    }
    // Scene items come in stacking order, not from left to right, and the checks below compare
    // neighbours.
    std::sort(years.begin(), years.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_GE(years.size(), 2u) << width;
    for (std::size_t i = 1; i < years.size(); ++i) {
      // Every step has to equal the first one, as in 2030, 2032, 2034. The next check asks for a
      // gap of more than 4 pixels between neighbours.
      EXPECT_EQ(years[i].first - years[i - 1].first, years[1].first - years[0].first) << width;
      EXPECT_LT(years[i - 1].second.right() + 4, years[i].second.left()) << width;
    }
    // The same series gets the same value range, whatever the size.
    const std::pair range{valueAxis()->min(), valueAxis()->max()};
    // The first width sets the reference, and the second is held against it.
    if (width == widths[0]) firstRange = range;
    EXPECT_EQ(range, firstRange) << width;
    EXPECT_EQ(range, (std::pair{1000.0, 1600.0}));
  }
}

TEST(CompoundingCalculatorViewGermanTest, ExamplesUseTheLocalesSeparators) {
  // Set before the view is built, because the placeholders are read right after construction.
  testing::ScopedLocale locale("de_DE");
  QtMainExecutor main(qApp);
  boost::asio::thread_pool engineThread(1);
  CompoundingCalculatorView view(
      std::make_shared<CompoundingCalculatorViewModel>(main, engineThread.get_executor()));
  EXPECT_EQ(view.findChild<HXNumberTextField*>("principalField")->placeholderText().toStdString(),
            "ex) 1.000");
  EXPECT_EQ(view.findChild<HXNumberTextField*>("rateField")->placeholderText().toStdString(),
            "ex) 5,5");
}

TEST(CompoundingCalculatorTest, HasADisplayOverAFreshViewModelAndNoKeyboard) {
  QtMainExecutor main(qApp);
  boost::asio::thread_pool engineThread(1);
  CompoundingCalculator calculator("Compounding", "chart", main, engineThread.get_executor());
  EXPECT_EQ(calculator.keyboard(), nullptr);
  auto display = std::dynamic_pointer_cast<CompoundingDisplay>(calculator.display());
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->vm()->timeInYears(), 1);
  EXPECT_EQ(display->vm()->strResult(), "");
  std::unique_ptr<QWidget> view(display->view());
  auto* form = dynamic_cast<CompoundingCalculatorView*>(view.get());
  ASSERT_NE(form, nullptr);
  // The widget has to work on the display's own model, or what is entered in it would not reach
  // the next view built from that display.
  EXPECT_EQ(form->viewModel(), display->vm());
}

}  // namespace
}  // namespace halvex
