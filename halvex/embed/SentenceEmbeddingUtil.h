#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace halvex::embed {

// Sentence vectors and the distance between two texts, per language, from a
// fastText model file: $HALVEX_EMBEDDINGS_DIR/<language>.bin, else
// $XDG_DATA_HOME/halvex/embeddings/<language>.bin (XDG_DATA_HOME defaulting to
// ~/.local/share). A language is a code such as "en"; one that is not made of
// letters, digits, '-' and '_' has no model.
//
// Each model file is loaded once, on first use, and then shared by every
// thread (calls on one model take turns). A file that is not one whole model
// (cut short, as a partial download is, or damaged) counts as no model and is
// looked at again at the next call. Nothing throws: problems print one
// line on standard output and answer no value.
class SentenceEmbeddingUtil {
 public:
  SentenceEmbeddingUtil() = delete;

  // The text's sentence vector, of the model's dimension. No model for the
  // language: prints "Sentence embedding not available for <language>". A
  // text with nothing to embed (no words): prints "Could not get vector for
  // text: <text>".
  static std::optional<std::vector<float>> getSentenceEmbedding(std::string_view text,
                                                                std::string_view language);

  // The cosine distance of the two texts' vectors: 0 for the same vector,
  // growing with dissimilarity up to 2. A text with nothing to embed is at the
  // largest distance, 2. No model: prints as above and answers none.
  static std::optional<double> calculateSentenceDistance(std::string_view sentence1,
                                                         std::string_view sentence2,
                                                         std::string_view language);
};

}  // namespace halvex::embed
