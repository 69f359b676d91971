#include "halvex/ui/CompoundingCalculatorView.h"

#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QApplication>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTest>
#include <boost/asio/thread_pool.hpp>
#include <memory>

#include "halvex/ui/CompoundingCalculator.h"
#include "halvex/ui/CompoundingChart.h"
#include "halvex/ui/CompoundingDisplay.h"
#include "halvex/ui/HXNumberTextField.h"
#include "halvex/ui/QtMainExecutor.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/qt/UiTesting.h"

namespace halvex {
namespace {

class CompoundingCalculatorViewTest : public ::testing::Test {
 protected:
  CompoundingCalculatorViewTest()
      : vm(std::make_shared<CompoundingCalculatorViewModel>(main, engineThread.get_executor())) {
    view = std::make_unique<CompoundingCalculatorView>(vm);
    view->resize(520, 760);
  }

  template <typename T>
  T* child(const char* name) const {
    T* found = view->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QString text(const char* label) const { return child<QLabel>(label)->text(); }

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
  bool waitForSum(const QString& sum) {
    return testing::waitUntil([&] { return text("sumValue") == sum; });
  }
  bool resultShown() const { return view->findChild<QWidget*>("resultArea")->isVisible(); }
  bool chartShown() const { return view->findChild<QWidget*>("chart")->isVisible(); }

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
  std::optional<CompoundingCalculatorView::Field> focusWhenCalculating =
      CompoundingCalculatorView::Field::period;
  auto subscription = vm->observe([&](CompoundingCalculatorViewModel::Field field) {
    if (field == CompoundingCalculatorViewModel::Field::strResult)
      focusWhenCalculating = view->focusedField();
  });
  click("calculateButton");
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
  axisTitles.sort();
  EXPECT_EQ(axisTitles, (QStringList{"Date", "Value"}));
}

TEST_F(CompoundingCalculatorViewTest, FrequencyButtonsToggleAndRecalculate) {
  ASSERT_TRUE(testing::showActive(*view));
  // With no rate the title changes and nothing is calculated.
  click("compoundingButton");
  EXPECT_EQ(child<QPushButton>("compoundingButton")->text(), "Monthly");
  QTest::qWait(20);
  EXPECT_FALSE(resultShown());
  click("compoundingButton");
  EXPECT_EQ(child<QPushButton>("compoundingButton")->text(), "Annually");

  type("principalField", "1000");
  type("rateField", "5");
  type("periodField", "10");
  click("calculateButton");
  ASSERT_TRUE(waitForSum("1,629"));
  click("compoundingButton");
  EXPECT_EQ(vm->compoundingFrequency(), CompoundingFrequency::monthly);
  ASSERT_TRUE(waitForSum("1,647"));
  type("contributionField", "100");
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
  std::unique_ptr<QWidget> again(display.view());
  again->show();
  auto* principal = again->findChild<HXNumberTextField*>("principalField");
  ASSERT_NE(principal, nullptr);
  EXPECT_EQ(principal->text(), "1,000");
  EXPECT_EQ(again->findChild<QLabel*>("sumValue")->text(), "1,629");
  EXPECT_TRUE(again->findChild<QWidget*>("resultArea")->isVisible());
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
  EXPECT_EQ(form->viewModel(), display->vm());
}

}  // namespace
}  // namespace halvex
