#pragma once

#include <chrono>
#include <concepts>
#include <string>
#include <vector>

#include "halvex/core/Uuid.h"

namespace halvex {

// The creation-time text of a queue: long date and short time in the current
// locale and time zone (ICU's defaults), e.g. "December 16, 2026 at 6:45 PM"
// in US English.
std::string queueDateText(std::chrono::system_clock::time_point time);

// The printed form of a queue whose elements have the texts `texts`.
std::string queuePrintText(const std::vector<std::string>& texts);

// A dated list of records, e.g. the steps of one calculation. Plain value:
// copies are independent. Element must have `std::string description() const`.
template <typename Element>
requires requires(const Element& e) {
  { e.description() } -> std::convertible_to<std::string>;
}
class MyQueue {
 public:
  // A new identifier, no elements, created now.
  MyQueue()
      : id(Uuid::random()),
        createTime_(std::chrono::system_clock::now()),
        createDate_(queueDateText(createTime_)) {}

  Uuid id;
  std::vector<Element> elements;

  std::chrono::system_clock::time_point createTime() const { return createTime_; }
  const std::string& createDate() const { return createDate_; }

  bool isEmpty() const { return elements.empty(); }

  // The elements' texts separated by spaces, with every "[", "]" and ","
  // taken out of them: "5 + 3 = 8", and "1234 +" for "1,234" and "+". In a
  // locale whose decimal separator is "," the commas stay ("0,5").
  std::string print() const {
    std::vector<std::string> texts;
    texts.reserve(elements.size());
    for (const Element& element : elements) texts.push_back(element.description());
    return queuePrintText(texts);
  }

 private:
  std::chrono::system_clock::time_point createTime_;
  std::string createDate_;
};

}  // namespace halvex
