// The compounding-mode tool: its texts, mode refinement and checks.

#include "halvex/lm/CompoundingIntentTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "halvex/lm/CompoundingIntentError.h"
#include "tests/support/RunSync.h"

namespace halvex {
namespace {

using enum CompoundingIntent;
using ::testing::HasSubstr;

// Hashes the text in one EVP_Digest call and writes each byte as two lowercase digits, high half
// first, so a byte 0x8f becomes "8f". SHA-256 yields 32 bytes, hence 64 digits, while the buffer
// has room for the largest digest OpenSSL offers.
std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Counts code points by skipping UTF-8 continuation bytes, those whose top two bits are 10. The
// arrow E2 86 92 counts once: E2 masks to C0, while 86 and 92 both mask to 80. The input has to be
// valid UTF-8 for the count to mean anything.
std::size_t characters(const std::string& utf8) {
  std::size_t count = 0;
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

// Splits at line feeds and keeps everything else, trailing spaces included, since the prompt test
// looks at them. The result starts with one empty string, so back() is valid from the first
// character on. Empty text gives one empty line, and "a\n" gives "a" and an empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result(1);
  for (char c : text) {
    if (c == '\n') {
      result.emplace_back();
    } else {
      result.back() += c;
    }
  }
  return result;
}

// Pins the tool's texts byte for byte. The two lengths and the digest catch any change to the
// prompt, and the line checks after them show where it happened. An intended edit of the prompt
// means updating the lengths, the digest and perhaps the line numbers together.
TEST(CompoundingIntentToolTest, TextsAreExact) {
  const CompoundingIntentTool tool;
  EXPECT_EQ(tool.name(), "Compounding mode determination tool");
  EXPECT_EQ(tool.description(), "A tool to determine compounding mode");
  EXPECT_EQ(tool.debugView(), "No debug view for Compounding mode determination tool");
  // Compares addresses, not contents: the tool must hand out the input record's own schema object.
  EXPECT_EQ(&tool.parameters(), &CompoundingIntentInput::generationSchema());

  const std::string prompt = tool.sessionPrompt();
  // The byte count is 4 higher than the character count. The two arrows in split[6] take 3 bytes
  // each and so account for 2 extra bytes apiece, which means the rest of the prompt is plain
  // ASCII.
  EXPECT_EQ(characters(prompt), 3242u);
  EXPECT_EQ(prompt.size(), 3246u);
  EXPECT_EQ(sha256Hex(prompt), "8995560344fc48d1a1176f02f3659019df6866faa5c84d55fe7e9145ef1131ea");

  // The places a careless copy loses: the arrows, and the spaces at the ends of lines.
  const auto split = lines(prompt);
  // Stops the test on a wrong count, because the checks below index up to split[40]. 41 pieces
  // mean 40 line feeds.
  ASSERT_EQ(split.size(), 41u);
  EXPECT_EQ(
      split[6],
      "- Behavior: When you see \"7%\", extract the numeric value 7, not 0.07. For example: \"7%\" "
      "\xE2\x86\x92 7, \"15%\" \xE2\x86\x92 15");
  EXPECT_THAT(split[0], ::testing::EndsWith("calculation mode.  "));
  EXPECT_THAT(split[1], HasSubstr("can't calculate"));
  // Indexes count from 0, while the failure message adds 1 to give the line as an editor numbers
  // it.
  for (int line : {15, 17, 24, 26}) EXPECT_EQ(split[line].back(), ' ') << line + 1;
  // Each of the last nine lines starts with exactly one space: the first character is a space and
  // the second is not.
  for (int line = 32; line < 41; ++line) {
    EXPECT_EQ(split[line][0], ' ') << line + 1;
    EXPECT_NE(split[line][1], ' ') << line + 1;
  }
  EXPECT_EQ(split[32], " MODE 5: Time to reach goal calculation mode");
  EXPECT_EQ(split[40],
            " - Behavior: If user tells age instead of time in years, then ask their current age.");
}

// Builds a mode tool input from the values the table varies. The contribution is absent unless
// given, and the two frequencies are fixed at monthly and annually, which the success checks of
// the table test rely on.
CompoundingIntentInput arguments(std::optional<CompoundingIntent> mode,
                                 std::optional<double> principal, std::optional<double> goal,
                                 std::optional<double> rate, std::optional<double> time,
                                 std::optional<double> contribution = std::nullopt) {
  CompoundingIntentInput input;
  input.calculationMode = mode;
  input.principal = principal;
  input.goalAmount = goal;
  input.interestRate = rate;
  input.timeInYears = time;
  input.contributionAmount = contribution;
  input.compoundingFrequency = CompoundingCalculatorFrequency::monthly;
  input.contributionFrequency = CompoundingContributionFrequency::annually;
  return input;
}

// One case of the table test. An empty `refined` means that the mode is still absent after
// refinement, which differs from the value Unknown.
struct Row {
  const char* what;
  CompoundingIntentInput input;
  std::optional<CompoundingIntent> refined;
  const char* refusal;  // null when the call succeeds
};

// Runs each row through refine() alone and then through determine(), which refines and checks.
// Zero counts as absent for goal, rate, time and amounts, and so does -0.0 for the goal, but a
// principal of -1 counts as given. Order matters between the rules: with a goal but neither rate
// nor time, the missing rate decides, and with nothing invested and no time, a monthly
// contribution mode stays and is then refused for the time.
TEST(CompoundingIntentToolTest, EveryRowOfTheRefinementAndCheckTables) {
  // A short name that converts to an absent mode as well as to an absent number.
  const std::nullopt_t none = std::nullopt;
  const std::vector<Row> rows = {
      // Rule 1: no goal amount.
      {"no goal", arguments(PrincipalAmountCalculationMode, 1000, none, 5, 10),
       FutureValueCalculationMode, nullptr},
      {"goal 0", arguments(Unknown, 1000, 0, 5, 10), FutureValueCalculationMode, nullptr},
      {"goal -0", arguments(Unknown, 1000, -0.0, 5, 10), FutureValueCalculationMode, nullptr},
      {"no goal, contribution only", arguments(none, none, none, 5, 10, 100),
       FutureValueCalculationMode, nullptr},
      {"no goal, nothing invested", arguments(none, 0, none, 5, 10, 0), FutureValueCalculationMode,
       "Principal or Contribution amount is missing"},
      {"no goal, no rate", arguments(none, 1000, none, none, 10), FutureValueCalculationMode,
       "Interest rate is missing"},
      {"no goal, rate 0", arguments(none, 1000, none, 0, 10), FutureValueCalculationMode,
       "Interest rate is missing"},
      // Rule 2: goal but no rate.
      {"rate 0", arguments(FutureValueCalculationMode, 1000, 5000, 0, 10),
       AnnualInterestRateCalculationMode, nullptr},
      {"rate absent", arguments(none, 1000, 5000, none, none), AnnualInterestRateCalculationMode,
       nullptr},
      // Rule 3: goal and rate, nothing invested.
      {"nothing invested", arguments(TimeToReachGoalCalculationMode, none, 5000, 5, 10),
       PrincipalAmountCalculationMode, nullptr},
      {"monthly stays", arguments(MonthlyContributionCalculationMode, 0, 5000, 5, 10, 0),
       MonthlyContributionCalculationMode, nullptr},
      {"monthly without time", arguments(MonthlyContributionCalculationMode, none, 5000, 5, none),
       MonthlyContributionCalculationMode, "Time in years is missing"},
      {"monthly with time 0", arguments(MonthlyContributionCalculationMode, none, 5000, 5, 0),
       MonthlyContributionCalculationMode, "Time in years is missing"},
      // Rule 4: everything given; the model's choice stays.
      {"model's mode", arguments(AnnualInterestRateCalculationMode, 1000, 5000, 5, 10),
       AnnualInterestRateCalculationMode, nullptr},
      {"unknown passes", arguments(Unknown, 1000, 5000, 5, 10), Unknown, nullptr},
      {"no mode", arguments(none, 1000, 5000, 5, 10), none, "Calculation mode is missing"},
      {"negative principal is present", arguments(none, -1, 5000, 5, 10), none,
       "Calculation mode is missing"},
      {"future value mode with goal", arguments(FutureValueCalculationMode, 1000, 5000, 5, 10),
       FutureValueCalculationMode, nullptr},
      // Rule 5: no time.
      {"time to reach goal", arguments(Unknown, none, 5000, 5, none, 100),
       TimeToReachGoalCalculationMode, nullptr},
      {"time 0", arguments(none, 1000, 5000, 5, 0), TimeToReachGoalCalculationMode, nullptr},
  };
  // Both outcomes are checked against `refusal`, so a row fails when determine() returns although
  // a refusal was expected, and also when it throws although success was expected.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(CompoundingIntentTool::refine(row.input).calculationMode, row.refined);
    try {
      const CompoundingIntentOutput output = CompoundingIntentTool::determine(row.input);
      EXPECT_EQ(row.refusal, nullptr) << "succeeded";
      // Must hold before the dereference on the next line. A successful call needs a mode, even if
      // that mode is Unknown.
      ASSERT_TRUE(row.refined.has_value());
      EXPECT_EQ(output.intent, *row.refined);
      // Every other value is copied unchanged.
      EXPECT_EQ(output.principal, row.input.principal);
      EXPECT_EQ(output.goalAmount, row.input.goalAmount);
      EXPECT_EQ(output.interestRate, row.input.interestRate);
      EXPECT_EQ(output.timeInYears, row.input.timeInYears);
      EXPECT_EQ(output.contributionAmount, row.input.contributionAmount);
      // These are the constants set in arguments(), since the rows do not vary the frequencies.
      EXPECT_EQ(output.compoundingFrequency, CompoundingCalculatorFrequency::monthly);
      EXPECT_EQ(output.contributionFrequency, CompoundingContributionFrequency::annually);
    } catch (const CompoundingIntentError& error) {
      // The pointer has to be known as non-null before the message is compared with it as text. A
      // null here means that the row expected success.
      ASSERT_NE(row.refusal, nullptr) << "refused with " << error.message();
      EXPECT_EQ(error.message(), row.refusal);
      // The refusals in the table share this one case, so only the message tells which value was
      // missing.
      EXPECT_EQ(error.errorCase(), CompoundingIntentError::Case::insufficientVariables);
      // The refusal carries the refined record, not the model's.
      EXPECT_EQ(error.input(), CompoundingIntentTool::refine(row.input));
    }
  }
}

// Calls the tool through the base class with JSON in and JSON out. The input names no mode and no
// goal, so refinement picks the future value mode. The output carries it as "intent" in first
// place and leaves out the absent goal and contribution instead of writing null.
TEST(CompoundingIntentToolTest, CallsThroughGeneratedContent) {
  CompoundingIntentTool tool;
  lm::Tool& erased = tool;
  const auto output = velkora::testing::runSync(erased.call(lm::GeneratedContent::fromJson(
      R"({"principal":1000,"interestRate":5,"timeInYears":10,"compoundingFrequency":"annually",)"
      R"("contributionFrequency":"monthly"})")));
  EXPECT_EQ(
      output.jsonString(),
      R"({"intent":"FutureValueCalculationMode","principal":1000,"interestRate":5,"timeInYears":10,)"
      R"("compoundingFrequency":"annually","contributionFrequency":"monthly"})");
  // With only the frequencies given nothing is invested, so the check refuses. The error has to
  // reach the caller of call() with its own type.
  EXPECT_THROW(velkora::testing::runSync(erased.call(lm::GeneratedContent::fromJson(
                   R"({"compoundingFrequency":"annually","contributionFrequency":"monthly"})"))),
               CompoundingIntentError);
}

}  // namespace
}  // namespace halvex
