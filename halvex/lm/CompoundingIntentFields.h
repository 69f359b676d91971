#pragma once

#include <tuple>

#include "halvex/lm/Generable.h"

namespace halvex {

// The field table of a compounding question as the mode tool reads it
// (CompoundingIntentInput) and hands it on (CompoundingIntentOutput): the mode
// field, then the plan's seven values under the same names and guides in both
// records, so that the two tools describe one question in the same words.
template <class Record, class Mode>
constexpr auto compoundingIntentFields(lm::Field<Record, Mode> mode) {
  return std::make_tuple(
      mode, lm::field("principal", "Principal amount", &Record::principal),
      lm::field("goalAmount", "future value or goal amount", &Record::goalAmount),
      lm::field("interestRate", "Annual interest rate", &Record::interestRate),
      lm::field("timeInYears", "Time in years", &Record::timeInYears),
      lm::field("compoundingFrequency", "Compounding Frequency", &Record::compoundingFrequency),
      lm::field("contributionAmount", "Contribution amount every month or year",
                &Record::contributionAmount),
      lm::field("contributionFrequency", "Contribution or investment frequency",
                &Record::contributionFrequency));
}

// The partially generated companion's members in the same order, `mode` first.
template <class Partial, class Mode>
constexpr auto compoundingIntentPartialFields(Mode Partial::*mode) {
  return std::make_tuple(mode, &Partial::principal, &Partial::goalAmount, &Partial::interestRate,
                         &Partial::timeInYears, &Partial::compoundingFrequency,
                         &Partial::contributionAmount, &Partial::contributionFrequency);
}

}  // namespace halvex
