// The demo window on a real X server: pick each calculator from the list,
// work it with the mouse and keyboard as a user would, and keep screenshots
// of both in the build folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <boost/asio/thread_pool.hpp>

#include "examples/halvex-demo/DemoWindow.h"
#include "examples/halvex-demo/WindowArrangement.h"
#include "halvex/ui/HXNumberTextField.h"
#include "halvex/ui/QtMainExecutor.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/qt/UiTesting.h"

namespace halvex::demo {
namespace {

// Member order matters here. The locale is set first, then the two executors are built, and the
// window, which is given both, comes last. C++ destroys members in reverse, so the window goes
// away while the executors it was given still exist. Moving the window up would hand it members
// that are not built yet.
class HalvexDemoTest : public ::testing::Test {
 protected:
  HalvexDemoTest() : window(main, engineThread.get_executor()) {}

  // Selects a calculator by its list text and returns once its page is showing. The title does
  // double duty: it is the row's text and also the object name of the page. A failed ASSERT leaves
  // only this helper, not the test that called it.
  void pick(const char* title) {
    auto* list = window.findChild<QListWidget*>("calculatorList");
    const auto items = list->findItems(title, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << title;
    // visualItemRect gives viewport coordinates, so the click has to go to the viewport and not to
    // the list widget around it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(items[0]).center());
    ASSERT_TRUE(testing::waitUntil([&] { return currentPage()->objectName() == title; })) << title;
  }
  QWidget* currentPage() const {
    return window.findChild<QStackedWidget*>("pages")->currentWidget();
  }

  // Clicks the keys one by one on the page now showing. Each label is looked up afresh before its
  // click, so a button whose text changed after the last click is found under its present text.
  void pressKeys(const QStringList& labels) {
    for (const QString& label : labels) {
      QAbstractButton* key = nullptr;
      for (auto* button : currentPage()->findChildren<QAbstractButton*>()) {
        // Hidden buttons are passed over, because a click on them would not be what a user can do.
        if (button->text() == label && button->isVisible()) key = button;
      }
      ASSERT_NE(key, nullptr) << label.toStdString();
      QTest::mouseClick(key, Qt::LeftButton);
    }
  }

  void save(const char* name) {
    // Runs the event loop for a moment so that pending layout and painting are done before the
    // picture is taken.
    QTest::qWait(100);
    const QString path = QString(SCREENSHOT_DIR) + "/" + name;
    EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
  }

  testing::ScopedLocale locale{"en_US"};
  QtMainExecutor main{qApp};
  boost::asio::thread_pool engineThread{1};
  DemoWindow window;
};

TEST_F(HalvexDemoTest, BothCalculatorsWorkInARealWindow) {
  // Under another platform plugin, such as offscreen, the checks would say nothing about a real X
  // window, so the test stops here.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ASSERT_TRUE(testing::showActive(window));

  pick("Calculator");
  pressKeys({"1", "2", "+", "3", "0", "="});
  auto* value = currentPage()->findChild<QLabel*>("keypadValue");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->text(), "42");
  // After "=" the result stays as the left operand: 42 x 100 gives 4200, which the display shows
  // with a group separator.
  pressKeys({"x", "1", "0", "0", "="});
  EXPECT_EQ(value->text(), "4,200");
  // A digit typed after "=" starts a new calculation instead of extending 4,200. No "=" follows,
  // so the display holds the 4 just typed and the tape's third line has no result yet.
  pressKeys({"1", "÷", "4"});
  EXPECT_EQ(value->text(), "4");
  auto* tape = currentPage()->findChild<QListWidget*>("tape");
  ASSERT_NE(tape, nullptr);
  ASSERT_EQ(tape->count(), 3);
  EXPECT_EQ(tape->item(0)->text(), "12 + 30 = 42");
  EXPECT_EQ(tape->item(1)->text(), "42 x 100 = 4200");
  EXPECT_EQ(tape->item(2)->text(), QString::fromUtf8("1 ÷ 4"));
  save("halvex-demo-keypad.png");

  pick("Compound interest");
  // Selecting the whole text first makes the typed digits replace whatever the field already
  // holds.
  for (auto [field, keys] :
       {std::pair{"principalField", "1000"}, {"rateField", "5"}, {"periodField", "10"}}) {
    auto* input = currentPage()->findChild<HXNumberTextField*>(field);
    ASSERT_NE(input, nullptr) << field;
    QTest::mouseClick(input, Qt::LeftButton);
    input->selectAll();
    QTest::keyClicks(input, keys);
  }
  QTest::mouseClick(currentPage()->findChild<QPushButton*>("calculateButton"), Qt::LeftButton);
  auto* sum = currentPage()->findChild<QLabel*>("sumValue");
  // The sum does not have to be there when the click returns, so the test polls for it. 1000 at 5
  // % for 10 years is 1000 * 1.05^10 = 1628.89, shown rounded as 1,629.
  ASSERT_TRUE(testing::waitUntil([&] { return sum->text() == "1,629"; }))
      << sum->text().toStdString();
  // The share paid in is 1000 / 1628.89 = 0.614, hence 61 %.
  EXPECT_EQ(currentPage()->findChild<QLabel*>("contributesLabel")->text(), "Contributes (61%)");
  EXPECT_TRUE(currentPage()->findChild<QWidget*>("chart")->isVisible());
  save("halvex-demo-compounding.png");

  // Back on the keypad, its calculation is where it was left.
  pick("Calculator");
  // Only "=" is pressed, so 0.25 can come out only if the open 1 ÷ 4 outlived the visit to the
  // other page.
  pressKeys({"="});
  EXPECT_EQ(value->text(), "0.25");
}

TEST_F(HalvexDemoTest, GermanNumbersUseTheDecimalComma) {
  // The window was already built under the fixture's en_US, so the numbers below must follow the
  // locale in force when they are formatted. This local object is destroyed before the fixture's
  // own locale.
  testing::ScopedLocale german("de_DE");
  ASSERT_TRUE(testing::showActive(window));

  pick("Calculator");
  // The decimal key keeps its "." label in German; only the numbers shown use the comma.
  pressKeys({"1", ".", "5", "+", "1", "0", "0", "0", "="});
  EXPECT_EQ(currentPage()->findChild<QLabel*>("keypadValue")->text(), "1.001,5");
  EXPECT_EQ(currentPage()->findChild<QListWidget*>("tape")->item(0)->text(),
            "1,5 + 1.000 = 1.001,5");

  pick("Compound interest");
  // The rate is typed with a decimal comma, while the principal is typed without separators and
  // must gain its own, as the checks below show.
  for (auto [field, keys] :
       {std::pair{"principalField", "1000"}, {"rateField", "5,5"}, {"periodField", "10"}}) {
    auto* input = currentPage()->findChild<HXNumberTextField*>(field);
    QTest::mouseClick(input, Qt::LeftButton);
    input->selectAll();
    QTest::keyClicks(input, keys);
  }
  EXPECT_EQ(currentPage()->findChild<HXNumberTextField*>("principalField")->text(), "1.000");
  EXPECT_EQ(currentPage()->findChild<HXNumberTextField*>("rateField")->text(), "5,5");
  QTest::mouseClick(currentPage()->findChild<QPushButton*>("calculateButton"), Qt::LeftButton);
  auto* sum = currentPage()->findChild<QLabel*>("sumValue");
  // 1000 * 1.055^10 = 1708.14. Had the comma in "5,5" been dropped or cut off the rate, the sum
  // would differ.
  ASSERT_TRUE(testing::waitUntil([&] { return sum->text() == "1.708"; }))
      << sum->text().toStdString();
  save("halvex-demo-german.png");
}

TEST_F(HalvexDemoTest, TheKeypadStaysWithinASmallWindow) {
  window.resize(600, 436);
  ASSERT_TRUE(testing::showActive(window));
  pick("Calculator");
  const QStringList nines{"9", "9", "9", "9", "9", "9", "9", "9", "9"};
  // Four factors of 999999999 multiply to almost 1e36, a number of 36 digits, to strain both the
  // display and the tape.
  pressKeys(nines + QStringList{"x"} + nines + QStringList{"="});
  for (int i = 0; i < 2; ++i) pressKeys(QStringList{"x"} + nines + QStringList{"="});
  QTest::qWait(50);
  // A long value must not raise the window's minimum width and so push it wider.
  EXPECT_EQ(window.width(), 600);
  // Maps the widget's corner into window coordinates, since its own geometry is relative to its
  // parent, and asks for the whole rectangle to lie inside.
  const auto inWindow = [&](const QWidget* widget) {
    return window.rect().contains(QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()));
  };
  auto* value = currentPage()->findChild<QLabel*>("keypadValue");
  EXPECT_TRUE(inWindow(value)) << value->text().toStdString();
  for (auto* key : currentPage()->findChildren<QAbstractButton*>()) {
    EXPECT_TRUE(inWindow(key)) << key->text().toStdString();
    // A key can lie inside the window and still cut off its label, so the text's width is measured
    // against the key as well.
    EXPECT_LE(QFontMetrics(key->font()).horizontalAdvance(key->text()), key->width())
        << key->text().toStdString();
  }
  auto* tape = currentPage()->findChild<QListWidget*>("tape");
  const auto expectLastLineWhole = [&](int height) {
    // A wrapped calculation may be taller than the tape; its end shows whole.
    const QRect last = tape->visualItemRect(tape->item(tape->count() - 1));
    EXPECT_LE(last.bottom(), tape->viewport()->height()) << height;
    // The top is checked only for a line that can fit; a taller one must lose its beginning.
    if (last.height() <= tape->viewport()->height()) {
      EXPECT_GE(last.top(), 0) << height;
    }
  };
  expectLastLineWhole(436);
  save("halvex-demo-keypad-small.png");
  // Four more short calculations give the tape more lines than it can show, which the scroll bar
  // check below depends on.
  for (int i = 0; i < 4; ++i) pressKeys({"1", "+", "1", "="});
  // The newest line of the tape is whole, and its scroll bar is as dark as the screen.
  ASSERT_TRUE(tape->verticalScrollBar()->isVisible());
  EXPECT_FALSE(tape->horizontalScrollBar()->isVisible());
  // Several heights are tried, each with a fresh calculation, so that the last line is not whole
  // merely because one height happens to suit it.
  for (const int height : {436, 443, 451, 458, 466}) {
    window.resize(600, height);
    pressKeys({"1", "+", "1", "="});
    QTest::qWait(20);
    expectLastLineWhole(height);
  }
  const QImage bar = tape->verticalScrollBar()->grab().toImage();
  // Averages the lightness of the bar's pixels, where 0 is black and 1 is white. Dividing by the
  // pixel count makes the limit independent of the bar's size.
  double lightness = 0;
  for (int y = 0; y < bar.height(); ++y) {
    for (int x = 0; x < bar.width(); ++x) lightness += bar.pixelColor(x, y).lightnessF();
  }
  EXPECT_LT(lightness / (bar.width() * bar.height()), 0.3);
  save("halvex-demo-keypad-tape.png");
}

TEST_F(HalvexDemoTest, CompoundingResultsAndChartStayWithinTheWindow) {
  window.resize(760, 720);
  ASSERT_TRUE(testing::showActive(window));
  pick("Compound interest");
  // Fills in the named fields, leaves the others as they were, and calculates. Success means that
  // the sum's text changed, so two calls in a row must lead to different sums or the second one
  // times out.
  const auto calculate = [&](std::initializer_list<std::pair<const char*, const char*>> plan) {
    for (auto [field, keys] : plan) {
      auto* input = currentPage()->findChild<HXNumberTextField*>(field);
      QTest::mouseClick(input, Qt::LeftButton);
      input->selectAll();
      // Typing an empty string sends no key events and would leave the selected text in place, so
      // Backspace deletes it.
      if (*keys == 0) QTest::keyClick(input, Qt::Key_Backspace);
      QTest::keyClicks(input, keys);
    }
    auto* sum = currentPage()->findChild<QLabel*>("sumValue");
    // Has to be read before the click, or a quick result would be taken for the old text.
    const QString before = sum->text();
    QTest::mouseClick(currentPage()->findChild<QPushButton*>("calculateButton"), Qt::LeftButton);
    return testing::waitUntil([&] { return sum->text() != before; });
  };
  // Some forty digits.
  ASSERT_TRUE(
      calculate({{"principalField", "1000"}, {"rateField", "100000"}, {"periodField", "10"}}));
  // A rate of 100000 % multiplies by 1001 a year, so the sum is about 1.01e33. Its length must not
  // widen the window.
  EXPECT_EQ(window.width(), 760);
  auto* calculateButton = currentPage()->findChild<QPushButton*>("calculateButton");
  EXPECT_TRUE(window.rect().contains(
      QRect(calculateButton->mapTo(&window, QPoint(0, 0)), calculateButton->size())));
  save("halvex-demo-compounding-long.png");
  // Nothing paid in: a flat line at 0.
  ASSERT_TRUE(calculate({{"principalField", ""}, {"rateField", "5"}}));
  // The period is still 10 from the first call, and the emptied principal counts as 0.
  EXPECT_EQ(currentPage()->findChild<QLabel*>("sumValue")->text(), "0");
  save("halvex-demo-compounding-flat.png");
}

TEST_F(HalvexDemoTest, TheDemoAndItsChatWindowShareTheScreen) {
  QMainWindow chat;  // as large as the demo's chat window
  chat.resize(520, 680);
  ASSERT_TRUE(testing::showActive(window));
  chat.show();
  // The frame drawn by the window manager is part of the geometry checked below, so both windows
  // must be on screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chat));
  for (const QRect screen :
       {QRect(0, 0, 900, 700), QRect(0, 0, 1600, 1000), QRect(0, 0, 1280, 900)}) {
    // The sizes the demo starts with.
    window.resize(860, 720);
    // Both sizes are set again for each screen, because arranging for the one before may have
    // shrunk the windows.
    chat.resize(520, 680);
    arrangeSideBySide(window, chat, screen, 24);
    // A window manager handles moves and resizes asynchronously, so the frames are read after a
    // short wait.
    QTest::qWait(50);
    EXPECT_TRUE(screen.contains(window.frameGeometry())) << screen.width();
    EXPECT_TRUE(screen.contains(chat.frameGeometry())) << screen.width();
    // Side by side wherever the demo can give up enough width.
    if (screen.width() >= 1280) {
      EXPECT_FALSE(window.frameGeometry().intersects(chat.frameGeometry())) << screen.width();
    }
  }
  // The whole screen, as a user sees the two windows.
  QTest::qWait(100);
  const QString path = QString(SCREENSHOT_DIR) + "/halvex-demo-beside-chat.png";
  // Window id 0 stands for the whole screen; the crop matches the last case of the loop.
  EXPECT_TRUE(window.screen()->grabWindow(0, 0, 0, 1280, 900).save(path));
}

}  // namespace
}  // namespace halvex::demo
