/*
 * Types keys into the number field one at a time and compares the text after each key, and the
 * bound number at the end, with what the locale calls for. The field reads and writes its number
 * through a getter and a setter, and the helper's setter reports each change straight back to the
 * field. A keystroke therefore makes a full round trip, and text that is still being typed, such
 * as "1,234." or "-", has to survive it. Each test sets its locale before it builds a field, since
 * separators are both read and written by it.
 */
#include "halvex/ui/HXNumberTextField.h"

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ScopedLocale.h"
#include "tests/support/qt/UiTesting.h"

namespace halvex {
namespace {

// A field bound to a plain number that, like a view model, reports every
// change of the number back to the field.
struct BoundField {
  // Both lambdas hold this, so a BoundField has to stay where it was built. The setter also goes
  // through field, so it may run only once make_unique has returned; value is declared first and
  // can be read from the start.
  explicit BoundField(double initial, int fractionDigits = 0) : value(initial) {
    field =
        std::make_unique<HXNumberTextField>("title",
                                            HXNumberTextField::Binding{[this] { return value; },
                                                                       [this](double v) {
                                                                         value = v;
                                                                         field->boundValueChanged();
                                                                       }},
                                            fractionDigits);
  }

  // Types `keys` one by one and returns the text shown after each.
  std::vector<std::string> type(const std::string& keys) {
    // A refused key still adds an entry, the unchanged text, so the result has as many entries as
    // there are keys.
    std::vector<std::string> shown;
    for (char key : keys) {
      QTest::keyClick(field.get(), key);
      shown.push_back(field->text().toStdString());
    }
    return shown;
  }

  double value;
  std::unique_ptr<HXNumberTextField> field;
};

using Texts = std::vector<std::string>;

TEST(HXNumberTextFieldTest, TypingInEnglish) {
  testing::ScopedLocale locale("en_US");
  struct Row {
    std::string keys;
    Texts shown;
    double value;
  };
  // In "1234.50" the last zero stays although the number is 1234.5 with or without it, so the
  // report from the binding must not rewrite the text. A point with no digit before it gets a 0:
  // "-" and then "." shows "-0.".
  const Row rows[] = {
      {"1234", {"1", "12", "123", "1,234"}, 1234},
      {"1234.50", {"1", "12", "123", "1,234", "1,234.", "1,234.5", "1,234.50"}, 1234.5},
      {"0.05", {"0", "0.", "0.0", "0.05"}, 0.05},
      {"-.5", {"-", "-0.", "-0.5"}, -0.5},
      // a key that would make the text no number is not taken
      {"12x", {"1", "12", "12"}, 12},
      {"12abc", {"1", "12", "12", "12", "12"}, 12},
      {"1.2.", {"1", "1.", "1.2", "1.2"}, 1.2},
      // digits beyond the 15 a double holds exactly are not taken
      {"12345678901234567890",
       {"1",
        "12",
        "123",
        "1,234",
        "12,345",
        "123,456",
        "1,234,567",
        "12,345,678",
        "123,456,789",
        "1,234,567,890",
        "12,345,678,901",
        "123,456,789,012",
        "1,234,567,890,123",
        "12,345,678,901,234",
        "123,456,789,012,345",
        "123,456,789,012,345",
        "123,456,789,012,345",
        "123,456,789,012,345",
        "123,456,789,012,345",
        "123,456,789,012,345"},
       123456789012345},
  };
  for (const Row& row : rows) {
    BoundField bound(0);
    EXPECT_EQ(bound.type(row.keys), row.shown) << row.keys;
    EXPECT_EQ(bound.value, row.value) << row.keys;
    // Separators added on the way must not leave the caret behind: the 4 that turns "123" into
    // "1,234" moves it on by two places.
    EXPECT_EQ(bound.field->cursorPosition(), bound.field->text().size()) << row.keys;
  }
}

TEST(HXNumberTextFieldTest, TypingInGermanReadsTheDecimalComma) {
  testing::ScopedLocale locale("de_DE");
  BoundField bound(0);
  EXPECT_EQ(bound.type("1234,5"), (Texts{"1", "12", "123", "1.234", "1.234,", "1.234,5"}));
  EXPECT_EQ(bound.value, 1234.5);
  // A point is German grouping, so it is dropped when the text is re-read.
  BoundField grouped(0);
  // After "1" the point gives "1.", which is re-read as 1 and shown as "1"; the 5 then makes it
  // 15, not 1.5.
  EXPECT_EQ(grouped.type("1.5"), (Texts{"1", "1", "15"}));
  EXPECT_EQ(grouped.value, 15);
  // A number set from outside shows with German separators.
  bound.value = 2500.25;
  // Assigning to value bypasses the setter, so the field has to be told of the change.
  bound.field->boundValueChanged();
  EXPECT_EQ(bound.field->text().toStdString(), "2.500,25");
}

TEST(HXNumberTextFieldTest, FractionDigitsDecideWhetherWholeNumbersShowTheirZero) {
  testing::ScopedLocale locale("en_US");
  {
    BoundField whole(2500, 0);
    whole.field->show();
    EXPECT_EQ(whole.field->text(), "2,500");
  }
  {
    BoundField decimal(2500, 2);
    decimal.field->show();
    EXPECT_EQ(decimal.field->text(), "2,500.0");
  }
  {
    BoundField decimal(0, 2);
    // The 1 is shown as "1.0" with the caret behind the zero, so the 2 lands in the second decimal
    // place and makes 1.02, not 12.
    EXPECT_EQ(decimal.type("12"), (Texts{"1.0", "1.02"}));
    EXPECT_EQ(decimal.value, 1.02);
  }
  // With 0 fraction digits a tiny number shows as "0", yet 1234.5 keeps its fraction. 1e20 is
  // written out in full without an exponent, although it has more digits than the field lets a
  // user type.
  EXPECT_EQ(HXNumberTextField::displayText(0.00001, 0), "0");
  EXPECT_EQ(HXNumberTextField::displayText(1234.5, 0), "1,234.5");
  EXPECT_EQ(HXNumberTextField::displayText(1e20, 0), "100,000,000,000,000,000,000");
}

TEST(HXNumberTextFieldTest, ZeroShowsTheTitleAndAnEmptiedFieldCountsAsEmpty) {
  testing::ScopedLocale locale("en_US");
  BoundField bound(0);
  bound.field->show();
  EXPECT_EQ(bound.field->text(), "");
  EXPECT_EQ(bound.field->placeholderText(), "title");
  bound.type("42");
  // Goes from "42" over "4" to the empty text, which must write 0 to the binding and not leave the
  // 4 there.
  QTest::keyClick(bound.field.get(), Qt::Key_Backspace);
  QTest::keyClick(bound.field.get(), Qt::Key_Backspace);
  EXPECT_EQ(bound.field->text(), "");
  EXPECT_EQ(bound.value, 0);
}

TEST(HXNumberTextFieldTest, APartialEntryOverAnotherNumberIsKeptWhileTyping) {
  testing::ScopedLocale locale("en_US");
  struct Row {
    double before;
    std::string keys;
    Texts shown;
    double value;
  };
  // The first key replaces the whole old number. A lone "-" is no number yet, so the 1,000 or 3
  // from before must not come back over it while the rest is typed.
  const Row rows[] = {
      {1000, "-50", {"-", "-5", "-50"}, -50},
      {3, ".5", {"0.", "0.5"}, 0.5},
      {3, "-.5", {"-", "-0.", "-0.5"}, -0.5},
  };
  for (const Row& row : rows) {
    BoundField bound(row.before);
    bound.field->show();
    // Typed over the whole old number, as a user selecting it would.
    bound.field->selectAll();
    EXPECT_EQ(bound.type(row.keys), row.shown) << row.keys;
    EXPECT_EQ(bound.value, row.value) << row.keys;
  }
}

TEST(HXNumberTextFieldTest, FocusPutsTheCaretAtTheEnd) {
  testing::ScopedLocale locale("en_US");
  QWidget window;
  double value = 123456;
  auto* field = new HXNumberTextField(
      "title", {[&] { return value; }, [&](double v) { value = v; }}, 0, &window);
  auto* other = new QLineEdit(&window);
  // Moved down so that the two fields do not lie on top of each other.
  other->move(0, 40);
  ASSERT_TRUE(testing::showActive(window));
  other->setFocus();
  // Position 2 is neither end of "123,456", and the click at x = 4 aims near its start, so a caret
  // at 7 shows that gaining the focus moved it.
  field->setCursorPosition(2);
  QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(4, field->height() / 2));
  ASSERT_TRUE(testing::waitUntil([&] { return field->hasFocus(); }));
  // Lets events queued by the click and the focus change run first, as they could still move the
  // caret or select text.
  QTest::qWait(20);
  EXPECT_EQ(field->text(), "123,456");
  EXPECT_EQ(field->cursorPosition(), field->text().size());
  EXPECT_FALSE(field->hasSelectedText());
}

}  // namespace
}  // namespace halvex
