// The demo window on a real X server: pick each calculator from the list,
// work it with the mouse and keyboard as a user would, and keep screenshots
// of both in the build folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <boost/asio/thread_pool.hpp>

#include "examples/halvex-demo/DemoWindow.h"
#include "halvex/ui/HXNumberTextField.h"
#include "halvex/ui/QtMainExecutor.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/qt/UiTesting.h"

namespace halvex::demo {
namespace {

class HalvexDemoTest : public ::testing::Test {
 protected:
  HalvexDemoTest() : window(main, engineThread.get_executor()) {}

  void pick(const char* title) {
    auto* list = window.findChild<QListWidget*>("calculatorList");
    const auto items = list->findItems(title, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << title;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(items[0]).center());
    ASSERT_TRUE(testing::waitUntil([&] { return currentPage()->objectName() == title; })) << title;
  }
  QWidget* currentPage() const {
    return window.findChild<QStackedWidget*>("pages")->currentWidget();
  }

  void pressKeys(const QStringList& labels) {
    for (const QString& label : labels) {
      QAbstractButton* key = nullptr;
      for (auto* button : currentPage()->findChildren<QAbstractButton*>()) {
        if (button->text() == label && button->isVisible()) key = button;
      }
      ASSERT_NE(key, nullptr) << label.toStdString();
      QTest::mouseClick(key, Qt::LeftButton);
    }
  }

  void save(const char* name) {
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
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ASSERT_TRUE(testing::showActive(window));

  pick("Calculator");
  pressKeys({"1", "2", "+", "3", "0", "="});
  auto* value = currentPage()->findChild<QLabel*>("keypadValue");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->text(), "42");
  pressKeys({"x", "1", "0", "0", "="});
  EXPECT_EQ(value->text(), "4,200");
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
  ASSERT_TRUE(testing::waitUntil([&] { return sum->text() == "1,629"; }))
      << sum->text().toStdString();
  EXPECT_EQ(currentPage()->findChild<QLabel*>("contributesLabel")->text(), "Contributes (61%)");
  EXPECT_TRUE(currentPage()->findChild<QWidget*>("chart")->isVisible());
  save("halvex-demo-compounding.png");

  // Back on the keypad, its calculation is where it was left.
  pick("Calculator");
  pressKeys({"="});
  EXPECT_EQ(value->text(), "0.25");
}

TEST_F(HalvexDemoTest, GermanNumbersUseTheDecimalComma) {
  testing::ScopedLocale german("de_DE");
  ASSERT_TRUE(testing::showActive(window));

  pick("Calculator");
  pressKeys({"1", ".", "5", "+", "1", "0", "0", "0", "="});
  EXPECT_EQ(currentPage()->findChild<QLabel*>("keypadValue")->text(), "1.001,5");
  EXPECT_EQ(currentPage()->findChild<QListWidget*>("tape")->item(0)->text(),
            "1,5 + 1.000 = 1.001,5");

  pick("Compound interest");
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
  ASSERT_TRUE(testing::waitUntil([&] { return sum->text() == "1.708"; }))
      << sum->text().toStdString();
  save("halvex-demo-german.png");
}

}  // namespace
}  // namespace halvex::demo
