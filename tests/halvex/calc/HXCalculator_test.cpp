/*
 * Checks how a calculator is identified and how it holds its connected parts. Each calculator gets
 * its own UUID text, which tells it apart from others and supplies its hash, and a newly connected
 * keyboard takes the place of the one before. The fakes give the abstract interfaces bodies that
 * do next to nothing, since the tests compare pointers and send no keys.
 */
#include "halvex/calc/HXCalculator.h"

#include <gtest/gtest.h>

#include <memory>

#include "halvex/core/Uuid.h"

namespace halvex {
namespace {

class NullKeyboardDelegate : public HXKeyboardEventDelegate {
 public:
  void onKeyPressed(const HXInputKey&) override {}
};

class FakeKeyboard : public HXKeyboard {
 public:
  // Keeps the address only, so the delegate must outlive the keyboard.
  explicit FakeKeyboard(HXKeyboardEventDelegate& delegate) : delegate_(&delegate) {}
  HXKeyboardEventDelegate& delegate() const override { return *delegate_; }
  void setDelegate(HXKeyboardEventDelegate& delegate) override { delegate_ = &delegate; }
  void onUpdateValue(const std::string&, const HXAutomataState&) override {}
  void onHighlightOperation(const std::optional<HXInputKey>&) override {}
  CalcBtn getTipOption() const override { return CalcBtn::percent; }

 private:
  HXKeyboardEventDelegate* delegate_;
};

class FakeDisplay : public HXDisplay {
 public:
  HXDisplayEventDelegate* delegate() const override { return nullptr; }
  void setDelegate(HXDisplayEventDelegate*) override {}
  void onUpdateValue(const std::string&) override {}
  void onUpdateState(const HXAutomataState&) override {}
  void onReset() override {}
};

TEST(HXCalculatorTest, IdentityIsAFreshUuidTextPerCalculator) {
  HXCalculator a("Calculator", "plus.forwardslash.minus");
  HXCalculator b("Calculator", "plus.forwardslash.minus");
  ASSERT_TRUE(Uuid::parse(a.id()).has_value()) << a.id();
  // Parsing the id and writing it out again must give the same text, so it is in the form Uuid
  // itself writes.
  EXPECT_EQ(a.id(), Uuid::parse(a.id())->uuidString());
  EXPECT_NE(a.id(), b.id());
  // Title and image are equal here; the id alone tells the two apart.
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == a);
  EXPECT_NE(std::hash<HXCalculator>{}(a), std::hash<HXCalculator>{}(b));
  EXPECT_EQ(std::hash<HXCalculator>{}(a), std::hash<std::string>{}(a.id()));
  EXPECT_EQ(a.title(), "Calculator");
  EXPECT_EQ(a.systemImage(), "plus.forwardslash.minus");
}

TEST(HXCalculatorTest, StartsEmptyAndKeepsOnlyTheLastConnectedParts) {
  // Declared first because both keyboards point to it until the test ends.
  NullKeyboardDelegate delegate;
  HXCalculator calculator("Calculator", "function");
  EXPECT_EQ(calculator.keyboard(), nullptr);
  EXPECT_EQ(calculator.display(), nullptr);

  auto first = std::make_shared<FakeKeyboard>(delegate);
  auto second = std::make_shared<FakeKeyboard>(delegate);
  calculator.connectKeyboard(first);
  calculator.connectKeyboard(second);
  EXPECT_EQ(calculator.keyboard(), second);

  auto display = std::make_shared<FakeDisplay>();
  calculator.connectDislay(display);
  EXPECT_EQ(calculator.display(), display);
  // Connecting a display must leave the keyboard as it was.
  EXPECT_EQ(calculator.keyboard(), second);
}

}  // namespace
}  // namespace halvex
