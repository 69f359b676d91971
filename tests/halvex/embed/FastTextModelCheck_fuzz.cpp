// Feeds arbitrary bytes to the model file check. The check must answer without
// fault, and a file it lets through must load into fastText and give sentence
// vectors for its own words and for others without fault.
#include <fasttext/vector.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "halvex/embed/CheckedFastText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  halvex::embed::CheckedFastText model;
  try {
    if (!model.loadChecked(in)) return 0;
  } catch (const std::exception&) {
    return 0;  // fastText's own refusals are answers too
  }
  std::string text = "unknown words __label__x";
  const auto dictionary = model.getDictionary();
  for (std::int32_t i = 0; i < dictionary->nwords() + dictionary->nlabels(); ++i)
    text += " " + dictionary->getWord(i);
  std::istringstream sentence(text);
  fasttext::Vector vector(model.getDimension());
  model.getSentenceVector(sentence, vector);
  return 0;
}
