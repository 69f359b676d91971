#include "halvex/embed/SentenceEmbeddingUtil.h"

#include <fasttext/fasttext.h>
#include <fasttext/vector.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "halvex/core/ConsoleLine.h"
#include "halvex/core/XdgDirectories.h"
#include "halvex/embed/CheckedFastText.h"

namespace halvex::embed {
namespace {

struct Model {
  std::mutex mutex;  // fastText's sentence reading is not declared const
  CheckedFastText fastText;
};

bool isLanguageCode(std::string_view language) {
  if (language.empty() || language.size() > 35) return false;
  for (char c : language) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_')) {
      return false;
    }
  }
  return true;
}

std::filesystem::path modelPath(std::string_view language) {
  const std::string file = std::string(language) + ".bin";
  if (const char* dir = std::getenv("HALVEX_EMBEDDINGS_DIR"); dir != nullptr && *dir != '\0') {
    return std::filesystem::path(dir) / file;
  }
  const std::filesystem::path data = xdgDataHome();
  if (data.empty()) return {};
  return data / "halvex" / "embeddings" / file;
}

// The model for `language`, loaded on first use; none (and the line printed)
// when there is no whole, readable model file. Only models that loaded are
// kept (by path, so a model directory that changes while running is
// honoured): a file still being written is tried again at the next call.
std::shared_ptr<Model> modelFor(std::string_view language) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::shared_ptr<Model>> models;

  std::shared_ptr<Model> model;
  if (isLanguageCode(language)) {
    const auto path = modelPath(language);
    std::lock_guard lock(mutex);
    if (auto it = models.find(path); it != models.end()) return it->second;
    std::error_code ec;
    std::ifstream in;
    if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
      in.open(path, std::ios::binary);
    }
    if (in.is_open()) {
      auto loaded = std::make_shared<Model>();
      try {
        if (loaded->fastText.loadChecked(in)) {
          models.emplace(path, loaded);
          model = std::move(loaded);
        }
      } catch (const std::exception&) {
        // fastText refusing the file counts as no model, as above.
      }
    }
  }
  if (!model) printConsoleLine("Sentence embedding not available for " + std::string(language));
  return model;
}

// The sentence vector; none when the text has no word to embed.
std::optional<std::vector<float>> vectorOf(Model& model, std::string_view text) {
  // fastText reads one line; the whole text is meant.
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::istringstream in(line);
  std::lock_guard lock(model.mutex);
  fasttext::Vector vector(model.fastText.getDimension());
  model.fastText.getSentenceVector(in, vector);
  std::vector<float> out(vector.data(), vector.data() + vector.size());
  bool any = false;
  for (float x : out) any = any || x != 0.0f;
  if (!any) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<float>> SentenceEmbeddingUtil::getSentenceEmbedding(
    std::string_view text, std::string_view language) {
  auto model = modelFor(language);
  if (!model) return std::nullopt;
  auto vector = vectorOf(*model, text);
  if (!vector) printConsoleLine("Could not get vector for text: " + std::string(text));
  return vector;
}

std::optional<double> SentenceEmbeddingUtil::calculateSentenceDistance(std::string_view sentence1,
                                                                       std::string_view sentence2,
                                                                       std::string_view language) {
  auto model = modelFor(language);
  if (!model) return std::nullopt;
  const auto a = vectorOf(*model, sentence1);
  const auto b = vectorOf(*model, sentence2);
  if (!a || !b) return 2.0;
  if (*a == *b) return 0.0;
  double dot = 0, normA = 0, normB = 0;
  for (std::size_t i = 0; i < a->size(); ++i) {
    dot += double((*a)[i]) * (*b)[i];
    normA += double((*a)[i]) * (*a)[i];
    normB += double((*b)[i]) * (*b)[i];
  }
  const double similarity = dot / (std::sqrt(normA) * std::sqrt(normB));
  return std::clamp(1.0 - similarity, 0.0, 2.0);
}

}  // namespace halvex::embed
