/*
 * Describes, rebuilds and renders a code snippet from one field table, with a second table for the
 * partly generated form.
 */
#include "halvex/lm/CodeSnippet.h"

#include <tuple>

namespace halvex {

namespace {

using Record = CodeSnippet;
using Partial = CodeSnippet::PartiallyGenerated;

// Any sentence of 24 characters asking for code in one named language does.
constexpr std::string_view kCodeGuide = "Provide C++ source code.";
// Stops the build if a reworded guide changes length; the terminating null is not counted.
static_assert(kCodeGuide.size() == 24);

constexpr auto kFields =
    std::make_tuple(lm::field("code", kCodeGuide, &Record::code),
                    lm::field("URL", "The URL of the note when it is available", &Record::URL));

// Both members have the same type, so swapping them here would still compile but pair code with
// the name URL.
constexpr auto kPartialFields = std::make_tuple(&Partial::code, &Partial::URL);

}  // namespace

const lm::GenerationSchema& CodeSnippet::generationSchema() {
  // Shared by all callers and built once.
  static const lm::GenerationSchema schema = lm::recordSchema("CodeSnippet", kFields);
  return schema;
}

CodeSnippet CodeSnippet::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildRecord<Record>(content, kFields);
}

lm::GeneratedContent CodeSnippet::generatedContent() const {
  return lm::renderRecord(*this, kFields);
}

Partial Partial::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildPartial<Partial>(content, kFields, kPartialFields);
}

}  // namespace halvex
