/*
 * Drives a real keypad widget and checks its labels, colours, sizes and the keys it sends. The
 * fixture builds the keyboard around two delegates: one records the taps, the other ignores what
 * the automata reports. The tests call the keyboard's update methods directly or click its
 * buttons, then read the outcome from the button children of the view. Buttons are looked up by
 * label or by position, so the order of the children matters as well as their text.
 */
#include "halvex/ui/MyKeyboard.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QTest>
#include <memory>
#include <vector>

#include "halvex/calc/MyAutomata.h"
#include "halvex/ui/Theme.h"

namespace halvex {
namespace {

class RecordingDelegate : public HXKeyboardEventDelegate {
 public:
  void onKeyPressed(const HXInputKey& key) override { pressed.push_back(key); }
  std::vector<HXInputKey> pressed;
};

// The automata needs a delegate to be built, but these tests look only at the keypad, so its
// updates are dropped.
class NoDelegate : public HXAutomataDelegate {
 public:
  void onUpdate(HXAutomata&, const HXInputKey&) override {}
};

// A state that does not come from MyAutomata, for checking that the keypad ignores what it cannot
// place.
class OtherState : public HXAutomataState {
 public:
  std::string stringValue() const override { return "OTHER"; }
};

class MyKeyboardTest : public ::testing::Test {
 protected:
  MyKeyboardTest() : keyboard(delegate, std::make_shared<MyAutomata>(automataDelegate)) {
    // The fixture takes ownership of the view. It is declared after the keyboard, so it is
    // destroyed first, while the keyboard and its delegates still exist.
    view.reset(keyboard.keyboardView());
    view->resize(400, 600);
    // Qt holds back resize events for a hidden widget; once the view is shown, a later resize
    // reaches the keys at once.
    view->show();
  }

  // Keeps the order in which findChildren reports the buttons. Tests rely on it: the first is the
  // clear key and the last is "=".
  std::vector<QAbstractButton*> keys() const {
    std::vector<QAbstractButton*> ordered;
    for (QAbstractButton* key : view->findChildren<QAbstractButton*>()) ordered.push_back(key);
    return ordered;
  }
  // Labels such as "÷" and "⌫" are UTF-8 in the source, hence fromUtf8. The clear key answers to
  // "AC" or "C", whichever it shows at the time.
  QAbstractButton* key(const char* label) const {
    for (QAbstractButton* k : keys()) {
      if (k->text() == QString::fromUtf8(label)) return k;
    }
    ADD_FAILURE() << "no key " << label;
    return nullptr;
  }
  // A highlighted key has its two colours swapped, so its background takes the colour that
  // normally belongs to the text.
  static bool highlighted(const QAbstractButton* key) {
    return key->palette().color(QPalette::Button) == Theme::shared().colors.buttonTextColor;
  }

  RecordingDelegate delegate;
  NoDelegate automataDelegate;
  MyKeyboard keyboard;
  std::unique_ptr<QWidget> view;
};

TEST_F(MyKeyboardTest, ANewKeypadShowsItsRowsWithoutHighlight) {
  QStringList labels;
  for (QAbstractButton* k : keys()) labels << k->text();
  // The joined string checks the texts, their count and their order in one step: five rows of four
  // keys, read from left to right.
  EXPECT_EQ(labels.join(" "), QString::fromUtf8("AC ± % ÷ 7 8 9 x 4 5 6 - 1 2 3 + 0 . ⌫ ="));
  for (QAbstractButton* k : keys()) EXPECT_FALSE(highlighted(k)) << k->text().toStdString();
  EXPECT_EQ(keyboard.getTipOption(), CalcBtn::percent);
}

TEST_F(MyKeyboardTest, KeysAreColouredByKind) {
  const AppColors& colours = Theme::shared().colors;
  for (const char* label : {"+", "-", "÷", "x", "="}) {
    EXPECT_EQ(key(label)->palette().color(QPalette::Button), colours.buttonOperatorColor) << label;
  }
  for (const char* label : {"AC", "%", "±"}) {
    EXPECT_EQ(key(label)->palette().color(QPalette::Button), colours.buttonFunctionColor) << label;
  }
  for (const char* label : {"0", "7", ".", "⌫"}) {
    EXPECT_EQ(key(label)->palette().color(QPalette::Button), colours.buttonColor) << label;
    // Digits, the point and the delete key are also checked for their text colour, which differs
    // from their background.
    EXPECT_EQ(key(label)->palette().color(QPalette::ButtonText), colours.buttonTextColor) << label;
  }
}

TEST_F(MyKeyboardTest, TheClearKeyFollowsTheShownValue) {
  // "0." is still zero as a number, yet the key must offer "C": the choice follows the text shown,
  // and only a plain "0" brings "AC" back below.
  keyboard.onUpdateValue("0.", MyAutomata::State::of(MyAutomata::State::LT));
  EXPECT_EQ(keys()[0]->text(), "C");
  EXPECT_EQ(keyboard.viewModel().currentValue(), "0.");
  keyboard.onUpdateValue("12", MyAutomata::State::of(MyAutomata::State::RT));
  EXPECT_EQ(keys()[0]->text(), "C");
  EXPECT_EQ(keyboard.viewModel().currentState(), MyAutomata::State::RT);
  keyboard.onUpdateValue("0", MyAutomata::State::of(MyAutomata::State::LT));
  EXPECT_EQ(keys()[0]->text(), "AC");
  // A state the keypad does not know changes nothing.
  keyboard.onUpdateValue("5", OtherState());
  EXPECT_EQ(keys()[0]->text(), "AC");
  // The value is still the "0" of the update before, not the "5" that came with the foreign state.
  EXPECT_EQ(keyboard.viewModel().currentValue(), "0");
}

TEST_F(MyKeyboardTest, OnlyThePendingOperatorSwapsItsColours) {
  keyboard.onHighlightOperation(CalcBtn(CalcBtn::add).inputKey());
  // Looks at every key, so a second highlighted one would fail as surely as a missing highlight on
  // "+".
  for (QAbstractButton* k : keys())
    EXPECT_EQ(highlighted(k), k->text() == "+") << k->text().toStdString();
  EXPECT_EQ(key("+")->palette().color(QPalette::ButtonText),
            Theme::shared().colors.buttonOperatorColor);
  // An empty option means that no operator is pending, and the earlier highlight must go.
  keyboard.onHighlightOperation(std::nullopt);
  for (QAbstractButton* k : keys()) EXPECT_FALSE(highlighted(k)) << k->text().toStdString();
}

TEST_F(MyKeyboardTest, KeySidesFollowTheSpaceGiven) {
  struct Row {
    QSize space;
    int side;
  };
  // Width sets the first side: 4 x 92 = 368 leaves 32 of 400 for spacing. Height sets the second:
  // 5 x 72 = 360 leaves 40 of 400. In the third there is room for far more, but the side stops at
  // 100.
  for (const Row& row : {Row{{400, 600}, 92}, Row{{600, 400}, 72}, Row{{1000, 1400}, 100}}) {
    EXPECT_EQ(MyKeyboard::keySide(row.space), row.side);
    view->resize(row.space);
    for (QAbstractButton* k : keys()) {
      EXPECT_EQ(k->size(), QSize(row.side, row.side))
          << row.space.width() << "x" << row.space.height();
    }
  }
  // The keys are centred: equal margins left and right.
  view->resize(1000, 1400);
  const QRect first = keys().front()->geometry();
  const QRect last = keys().back()->geometry();
  // QRect::right() is left + width - 1, the last pixel inside, so the margin on the far side is
  // 1000 - right - 1. The same holds for bottom().
  EXPECT_EQ(first.left(), 1000 - last.right() - 1);
  EXPECT_EQ(first.top(), 1400 - last.bottom() - 1);
}

TEST_F(MyKeyboardTest, EachTapSendsItsKeyOnce) {
  struct Row {
    const char* label;
    HXInputType type;
  };
  const Row rows[] = {{"x", HXInputType::op},        {"⌫", HXInputType::back},
                      {"AC", HXInputType::allClear}, {"7", HXInputType::num},
                      {".", HXInputType::dp},        {"=", HXInputType::execute},
                      {"±", HXInputType::negative},  {"%", HXInputType::percent}};
  for (const Row& row : rows) {
    // Emptied for each row, so that a size of one counts this tap alone.
    delegate.pressed.clear();
    QTest::mouseClick(key(row.label), Qt::LeftButton);
    // An assertion that ends the test, since the next line reads the first element.
    ASSERT_EQ(delegate.pressed.size(), 1u) << row.label;
    EXPECT_EQ(delegate.pressed[0], (HXInputKey{row.type, row.label}));
  }
}

TEST_F(MyKeyboardTest, LabelsFitTheirKeysAtAnySize) {
  // Keys 92 and 38 pixels square (the smallest keypad).
  for (const QSize size : {QSize(400, 600), QSize(184, 300)}) {
    view->resize(size);
    for (QAbstractButton* k : keys()) {
      const QFontMetrics metrics(k->font());
      // A fifth of the width stays free: a label may take 73.6 pixels on a key of 92, and 30.4 on
      // a key of 38.
      EXPECT_LE(metrics.horizontalAdvance(k->text()), k->width() * 0.8)
          << k->text().toStdString() << " on a key of " << k->width();
      EXPECT_LE(metrics.height(), k->height()) << k->text().toStdString();
    }
  }
  // Where the theme's size fits, it is used as it is.
  view->resize(400, 600);
  EXPECT_EQ(key("7")->font().pixelSize(), Theme::shared().typography.buttonLabel.pixelSize());
}

}  // namespace
}  // namespace halvex
