#pragma once

#include <fasttext/fasttext.h>

#include <cstdint>
#include <istream>

#include "halvex/embed/FastTextModelCheck.h"

namespace halvex::embed {

// fastText that reads only model files passing checkFastTextModel(), from the
// very stream that was checked: a file replaced meanwhile cannot slip in.
// Needs fastText linked. Used as fastText itself is, from one thread at a time.
class CheckedFastText : public fasttext::FastText {
 public:
  // Loads the model `in` holds when it passes the check; false, and nothing
  // loaded, when it does not. Throws what fastText's loader throws.
  bool loadChecked(std::istream& in) {
    const auto fileVersion = checkFastTextModel(in);
    if (!fileVersion) return false;
    // What fastText's own reading of the magic and version would have set.
    version = *fileVersion;
    in.clear();
    in.seekg(2 * sizeof(std::int32_t));
    loadModel(in);
    return true;
  }
};

}  // namespace halvex::embed
