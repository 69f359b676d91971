// Feeds arbitrary bytes to the model file check. The check must answer without
// fault, and a file it lets through must load into fastText and give sentence
// vectors for its own words and for others without fault.
#include <fasttext/fasttext.h>
#include <fasttext/vector.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "halvex/embed/FastTextModelCheck.h"

namespace {

class Loader : public fasttext::FastText {
 public:
  void load(std::istream& in, std::int32_t fileVersion) {
    version = fileVersion;
    in.clear();
    in.seekg(2 * sizeof(std::int32_t));
    loadModel(in);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const auto version = halvex::embed::checkFastTextModel(in);
  if (!version) return 0;
  Loader model;
  try {
    model.load(in, *version);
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
