/*
 * Checks the keypad's buttons against a table of label and input type. Every row is followed in
 * both directions, from button to label and from label back to button, and then on to the key made
 * of type and label. A second test feeds in texts that resemble labels and must give no button.
 */
#include "halvex/calc/CalcBtn.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace halvex {
namespace {

TEST(CalcBtnTest, EveryKeyRoundTripsThroughItsLabelAndMapsToItsKind) {
  struct Row {
    CalcBtn button;
    const char* raw;
    HXInputType type;
  };
  const Row rows[] = {
      {CalcBtn::zero, "0", HXInputType::num},
      {CalcBtn::one, "1", HXInputType::num},
      {CalcBtn::two, "2", HXInputType::num},
      {CalcBtn::three, "3", HXInputType::num},
      {CalcBtn::four, "4", HXInputType::num},
      {CalcBtn::five, "5", HXInputType::num},
      {CalcBtn::six, "6", HXInputType::num},
      {CalcBtn::seven, "7", HXInputType::num},
      {CalcBtn::eight, "8", HXInputType::num},
      {CalcBtn::nine, "9", HXInputType::num},
      {CalcBtn::add, "+", HXInputType::op},
      {CalcBtn::minus, "-", HXInputType::op},
      {CalcBtn::divide, "÷", HXInputType::op},
      {CalcBtn::multiply, "x", HXInputType::op},
      {CalcBtn::equal, "=", HXInputType::execute},
      {CalcBtn::allclear, "AC", HXInputType::allClear},
      {CalcBtn::clear, "C", HXInputType::clear},
      {CalcBtn::decimal, ".", HXInputType::dp},
      {CalcBtn::percent, "%", HXInputType::percent},
      {CalcBtn::tip, "TIP", HXInputType::tip},
      {CalcBtn::negative, "±", HXInputType::negative},
      {CalcBtn::back, "⌫", HXInputType::back},
  };
  // A button added to the enumeration without a row here fails at this point, before the loop.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(CalcBtn::kCount));
  std::set<std::string> labels;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(row.button.rawValue(), row.raw);
    EXPECT_EQ(row.button.toInputType(), row.type);
    EXPECT_EQ(CalcBtn::fromRawValue(row.raw), row.button);
    EXPECT_EQ(row.button.inputKey(), (HXInputKey{row.type, row.raw}));
    labels.insert(row.raw);
  }
  // The set drops duplicates, so two buttons sharing a label would make it smaller than the table.
  // Looking up a button by label needs them distinct.
  EXPECT_EQ(labels.size(), std::size(rows));
}

TEST(CalcBtnTest, TextsThatAreNoLabelMakeNoKey) {
  // Near misses: matching is exact in case and spacing, "10" is two keys, and the last entry is
  // the typographic minus, not the hyphen of the real label.
  for (const char* text : {"*", "X", "", "ac", "tip", " 1", "1 ", "10", "−"}) {
    EXPECT_EQ(CalcBtn::fromRawValue(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace halvex
