#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <vector>

namespace halvex::testing {

// The calculator conversation that tests and benchmarks script a model
// through: 1000 at 5% for 10 years, settled as a future value compounded
// annually with monthly contributions.

inline constexpr const char* kCalculatorQuestion = "How much will 1000 at 5% for 10 years be?";

// The question's figures, as the model passes them to the mode tool.
boost::json::object calculatorArguments();

// The same figures with the intent the mode tool settles on, as the model
// passes them to the calculation tool.
boost::json::object settledCalculatorArguments();

// The engine's result for the question's figures, with `futureValue` as given
// (the engine's exact figure or a rounded one).
boost::json::object calculatorResult(double futureValue);

// The model's three replies to the question, in order: the mode tool's call,
// the calculation tool's call, and the answer with `assistantMessage` and
// calculatorResult(futureValue).
std::vector<std::string> calculatorConversation(const std::string& assistantMessage,
                                                double futureValue);

}  // namespace halvex::testing
