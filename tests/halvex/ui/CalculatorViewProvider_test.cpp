/*
 * Drives the widget that CalculatorViewProvider hands out: a button that opens a dialog, the
 * sheet, holding a compounding calculator. A test takes a button from the fixture, presents its
 * sheet by a click or by setPresented, waits until the sheet is visible, and then checks the
 * calculator inside or the window itself. Showing and closing finish asynchronously, so the checks
 * that depend on them follow a waitUntil. The cases cover fresh state on reopening, Return inside
 * the fields, independence of two buttons, and placement next to the host window.
 */
#include "halvex/ui/CalculatorViewProvider.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <boost/asio/io_context.hpp>
#include <memory>

#include "halvex/calc/CompoundingCalculatorViewModel.h"
#include "halvex/core/ManualExecutor.h"
#include "halvex/ui/CompoundViewButton.h"
#include "halvex/ui/CompoundingCalculatorView.h"
#include "halvex/ui/HXNumberTextField.h"
#include "tests/support/qt/UiTesting.h"

namespace halvex {
namespace {

class CalculatorViewProviderTest : public ::testing::Test {
 protected:
  // The view a bubble would place: a new button on each read.
  std::unique_ptr<CompoundViewButton> button() {
    // The button is parented to host and also owned by the returned unique_ptr. That works because
    // the pointer is a local of the test and dies before the fixture's host; a QObject removes
    // itself from its parent on destruction, so host does not delete it again.
    auto* view = provider.view();
    auto* compound = dynamic_cast<CompoundViewButton*>(view);
    EXPECT_NE(compound, nullptr);
    host.show();
    compound->setParent(&host);
    compound->show();
    return std::unique_ptr<CompoundViewButton>(compound);
  }

  static CompoundingCalculatorView* calculatorIn(const CompoundViewButton& button) {
    return button.sheet() ? button.sheet()->findChild<CompoundingCalculatorView*>("calculatorView")
                          : nullptr;
  }

  // Returns only once sheet() is null, so a caller can reopen straight away. The ASSERT needs a
  // void function and leaves only this helper: after a timeout the calling test carries on.
  static void close(CompoundViewButton& button) {
    QTest::mouseClick(button.sheet()->findChild<QToolButton*>("closeButton"), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return button.sheet() == nullptr; }));
  }

  // Order matters: provider is built from main and io, so both must be declared before it, and
  // they are then destroyed after it.
  boost::asio::io_context io;
  ManualExecutor main;
  CalculatorViewProvider provider{main, io.get_executor()};
  QWidget host;
};

TEST_F(CalculatorViewProviderTest, EveryOpeningShowsAFreshCalculator) {
  // A separate view model supplies the expected defaults, so the test holds no copy of their
  // values and keeps working if they change.
  const CompoundingCalculatorViewModel initial(main, io.get_executor());
  auto first = button();
  EXPECT_FALSE(first->isPresented());
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    QTest::mouseClick(first.get(), Qt::LeftButton);
    ASSERT_TRUE(first->isPresented());
    ASSERT_TRUE(testing::waitUntil([&] { return first->sheet() && first->sheet()->isVisible(); }));
    EXPECT_TRUE(first->sheet()->isModal() || first->sheet()->windowModality() != Qt::NonModal);
    CompoundingCalculatorView* calculator = calculatorIn(*first);
    ASSERT_NE(calculator, nullptr);
    EXPECT_EQ(calculator->viewModel()->principal(), initial.principal());
    EXPECT_EQ(calculator->viewModel()->rateAnnual(), initial.rateAnnual());
    EXPECT_EQ(calculator->viewModel()->timeInYears(), initial.timeInYears());
    EXPECT_TRUE(calculator->viewModel()->strResult().empty());
    EXPECT_FALSE(calculator->focusedField().has_value());
    // Leaves a mark for the second pass: if the view model outlived the sheet, the next opening
    // would show 98765 instead of the initial principal.
    calculator->viewModel()->setPrincipal(98765);
    close(*first);
    EXPECT_FALSE(first->isPresented());
  }
}

TEST_F(CalculatorViewProviderTest, ReturnInTheSheetChangesNoSetting) {
  auto compound = button();
  QTest::mouseClick(compound.get(), Qt::LeftButton);
  ASSERT_TRUE(
      testing::waitUntil([&] { return compound->sheet() && compound->sheet()->isVisible(); }));
  QDialog* sheet = compound->sheet();
  CompoundingCalculatorView* calculator = calculatorIn(*compound);
  ASSERT_NE(calculator, nullptr);
  const auto& vm = calculator->viewModel();
  for (const char* name : {"principalField", "rateField", "periodField", "contributionField"}) {
    SCOPED_TRACE(name);
    auto* field = sheet->findChild<HXNumberTextField*>(name);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // Typing replaces the selection; without it "12" would be added to whatever the field already
    // held, and the text check below would fail.
    field->selectAll();
    QTest::keyClicks(field, "12");
    // Twice: a setting flipped by the first would be flipped back by the second.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      // Return and Enter are distinct Qt keys, the main one and the keypad one, so both are tried,
      // with the settings checked after each press.
      QTest::keyClick(field, key);
      EXPECT_TRUE(vm->compoundingFrequency() == CompoundingFrequency::annually) << key;
      EXPECT_TRUE(vm->contributionFrequency() == ContributionFrequency::monthly) << key;
    }
    EXPECT_EQ(field->text(), "12");
    EXPECT_TRUE(sheet->isVisible());
  }
  // Shows that the typed text reached the view model, so the unchanged frequencies above are not
  // the result of input being ignored.
  EXPECT_EQ(vm->principal(), 12);
  EXPECT_EQ(vm->timeInYears(), 12);
  // None of the sheet's buttons answers Return.
  for (auto* pushButton : sheet->findChildren<QPushButton*>()) {
    // Inside a QDialog a QPushButton is autoDefault unless told otherwise, and such a button can
    // be triggered by Return from a field. A button added to the sheet therefore has to switch
    // this off.
    EXPECT_FALSE(pushButton->isDefault() || pushButton->autoDefault())
        << pushButton->objectName().toStdString();
  }
  close(*compound);
}

TEST_F(CalculatorViewProviderTest, EachButtonHasItsOwnSheet) {
  auto first = button();
  auto second = button();
  ASSERT_NE(first.get(), second.get());
  // Presents the sheet without a click, so the programmatic route is covered too.
  first->setPresented(true);
  ASSERT_TRUE(testing::waitUntil([&] { return first->sheet() && first->sheet()->isVisible(); }));
  EXPECT_FALSE(second->isPresented());
  EXPECT_EQ(second->sheet(), nullptr);
  // Closing by the window's own means resets the button as well.
  first->sheet()->reject();
  ASSERT_TRUE(testing::waitUntil([&] { return first->sheet() == nullptr; }));
  EXPECT_FALSE(first->isPresented());
}

TEST_F(CalculatorViewProviderTest, TheSheetOpensBesideTheChatWithinTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  auto compound = button();
  // A chat window leaving room for the sheet beside it, then one that does not.
  for (const int width : {screen.width() / 4, screen.width() * 3 / 4}) {
    // On a screen 1920 wide the host takes 480 and then 1440, leaving 1440 and then 480 beside it.
    host.setGeometry(screen.left(), screen.top(), width, screen.height() / 2);
    QTest::mouseClick(compound.get(), Qt::LeftButton);
    ASSERT_TRUE(
        testing::waitUntil([&] { return compound->sheet() && compound->sheet()->isVisible(); }));
    // frameGeometry includes the title bar and borders, so the decorations have to fit on the
    // screen as well.
    const QRect sheet = compound->sheet()->frameGeometry();
    EXPECT_TRUE(screen.contains(sheet)) << width;
    // Holds for both widths: the sheet may overlap a wide host but must not cover it whole. Only
    // the narrow host requires no overlap at all.
    EXPECT_FALSE(sheet.contains(host.frameGeometry())) << width;
    if (width == screen.width() / 4) {
      EXPECT_FALSE(sheet.intersects(host.frameGeometry()));
    }
    close(*compound);
  }
}

}  // namespace
}  // namespace halvex
