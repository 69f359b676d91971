#include "halvex/embed/FastTextModelCheck.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace halvex::embed {
namespace {

constexpr std::int32_t kMagic = 793712314;
constexpr std::int32_t kSupervised = 3;          // fastText's model kind "sup"
constexpr std::int64_t kCentroidsPerPart = 256;  // quantized rows use 8-bit codes
// The hierarchical-softmax tree marks nodes not yet built with this count; a
// count as large makes fastText link a node to itself and loop for ever.
constexpr std::int64_t kCountLimit = 1'000'000'000'000'000;

// Reads a model file front to back and never past its end; after the first
// fault every reading fails.
class Reader {
 public:
  explicit Reader(std::istream& in) : in_(in), buffer_(in.rdbuf()) {
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    in_.seekg(0, std::ios::beg);
    if (!in_ || buffer_ == nullptr || end < 0) ok_ = false;
    remaining_ = end;
  }

  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && remaining_ == 0; }

  template <class T>
  T read() {
    T value{};
    if (ok_ && remaining_ >= static_cast<std::int64_t>(sizeof(T)) &&
        in_.read(reinterpret_cast<char*>(&value), sizeof(T))) {
      remaining_ -= static_cast<std::int64_t>(sizeof(T));
      return value;
    }
    ok_ = false;
    return T{};
  }

  // fastText stores a flag as one byte that must be 0 or 1.
  bool readFlag() {
    const auto byte = read<std::uint8_t>();
    if (byte > 1) ok_ = false;
    return byte == 1;
  }

  // Steps over `count` items of `size` bytes each.
  void skip(std::int64_t count, std::int64_t size) {
    if (!ok_ || count < 0 || size <= 0 || count > remaining_ / size ||
        !in_.seekg(count * size, std::ios::cur)) {
      ok_ = false;
      return;
    }
    remaining_ -= count * size;
  }

  // Steps over a NUL-terminated word.
  void skipWord() {
    while (ok_) {
      const int c = remaining_ > 0 ? buffer_->sbumpc() : EOF;
      if (c == EOF) {
        ok_ = false;
        return;
      }
      --remaining_;
      if (c == 0) return;
    }
  }

 private:
  std::istream& in_;
  std::streambuf* buffer_;
  std::int64_t remaining_ = 0;
  bool ok_ = true;
};

// A product quantizer for vectors of `dimension`; its number of parts.
std::optional<std::int64_t> checkQuantizer(Reader& in, std::int64_t dimension) {
  const std::int64_t size = in.read<std::int32_t>();
  const std::int64_t parts = in.read<std::int32_t>();
  const std::int64_t partSize = in.read<std::int32_t>();
  const std::int64_t lastPartSize = in.read<std::int32_t>();
  // A code's part m is added at m * partSize, for partSize (the last part:
  // lastPartSize) numbers.
  if (!in.ok() || size != dimension || parts < 1 || partSize < 1 || lastPartSize < 1 ||
      lastPartSize > partSize || (parts - 1) * partSize + lastPartSize != dimension) {
    return std::nullopt;
  }
  in.skip(dimension * kCentroidsPerPart, sizeof(float));
  if (!in.ok()) return std::nullopt;
  return parts;
}

// A matrix whose rows have `dimension` numbers; its number of rows.
std::optional<std::int64_t> checkMatrix(Reader& in, bool quantized, std::int64_t dimension) {
  if (!quantized) {
    const auto rows = in.read<std::int64_t>();
    const auto columns = in.read<std::int64_t>();
    if (!in.ok() || rows < 0 || columns != dimension) return std::nullopt;
    in.skip(rows, columns * static_cast<std::int64_t>(sizeof(float)));
    if (!in.ok()) return std::nullopt;
    return rows;
  }
  const bool normsQuantized = in.readFlag();
  const auto rows = in.read<std::int64_t>();
  const auto columns = in.read<std::int64_t>();
  const std::int64_t codeBytes = in.read<std::int32_t>();
  if (!in.ok() || rows < 0 || columns != dimension) return std::nullopt;
  in.skip(codeBytes, 1);
  const auto parts = checkQuantizer(in, dimension);
  if (!parts || rows > codeBytes / *parts || rows * *parts != codeBytes) return std::nullopt;
  if (normsQuantized) {
    in.skip(rows, 1);
    if (!checkQuantizer(in, 1)) return std::nullopt;
  }
  return rows;
}

}  // namespace

std::optional<std::int32_t> checkFastTextModel(std::istream& in) {
  Reader file(in);
  if (file.read<std::int32_t>() != kMagic) return std::nullopt;
  const auto version = file.read<std::int32_t>();
  if (!file.ok() || (version != 11 && version != 12)) return std::nullopt;

  enum { kDim, kWs, kEpoch, kMinCount, kNeg, kWordNgrams, kLoss, kModel, kBucket, kMinn, kMaxn };
  std::array<std::int32_t, 12> arguments{};
  for (auto& argument : arguments) argument = file.read<std::int32_t>();
  file.read<double>();  // the sampling threshold
  const std::int64_t dimension = arguments[kDim];
  const std::int64_t buckets = arguments[kBucket];
  const bool supervised = arguments[kModel] == kSupervised;
  // fastText reads old supervised models without character n-grams.
  const bool subwords = arguments[kMaxn] > 0 && !(version == 11 && supervised);
  // n-grams are hashed modulo the bucket count.
  if (!file.ok() || dimension <= 0 || buckets < 0 ||
      (buckets == 0 && (subwords || arguments[kWordNgrams] > 1))) {
    return std::nullopt;
  }

  const std::int64_t entries = file.read<std::int32_t>();
  const std::int64_t words = file.read<std::int32_t>();
  const std::int64_t labels = file.read<std::int32_t>();
  file.read<std::int64_t>();                            // tokens seen in training
  const auto prunedNgrams = file.read<std::int64_t>();  // -1: not pruned
  // Lookups hash modulo a table sized from the entry count, so none is a fault.
  if (!file.ok() || words < 0 || labels < 0 || entries != words + labels || entries == 0 ||
      prunedNgrams < -1) {
    return std::nullopt;
  }
  for (std::int64_t i = 0; i < entries && file.ok(); ++i) {
    file.skipWord();
    const auto count = file.read<std::int64_t>();
    if (count < 0 || count >= kCountLimit) return std::nullopt;
    // Words come first, then labels: ids below the word count are words.
    if (file.read<std::int8_t>() != (i < words ? 0 : 1)) return std::nullopt;
  }
  std::int64_t prunedRows = 0;
  for (std::int64_t i = 0; i < prunedNgrams && file.ok(); ++i) {
    file.read<std::int32_t>();  // the n-gram's hash
    const std::int64_t row = file.read<std::int32_t>();
    if (row < 0) return std::nullopt;
    prunedRows = std::max(prunedRows, row + 1);
  }

  const bool quantizedInput = file.readFlag();
  const auto inputRows = checkMatrix(file, quantizedInput, dimension);
  // The rows a word's vector is summed from: its own id, then its n-grams
  // after the words. Unsupervised models also look labels up as words.
  const std::int64_t neededRows =
      std::max(words + (prunedNgrams >= 0 ? prunedRows : buckets), supervised ? 0 : entries);
  if (!inputRows || *inputRows < neededRows) return std::nullopt;
  const bool quantizedOutput = file.readFlag() && quantizedInput;
  if (!checkMatrix(file, quantizedOutput, dimension) || !file.atEnd()) return std::nullopt;
  return version;
}

}  // namespace halvex::embed
