#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "halvex/core/DecodingError.h"

namespace halvex {

// Where a JSON value stands in the document being decoded, and the typed reads
// that fail at that place with DecodingError.
//
// A path is a chain of small frames on the decoder's stack: each child refers
// to the path it was made from, so it must not outlive it. Bind each level to a
// named local (`const CodingPath messages = path.member("messages");`) rather
// than keeping a chain of temporaries. The text form is built only when an
// error is thrown, so a successful decode costs no allocation for the path.
//
// Not thread-safe by itself; each decode owns its paths.
class CodingPath {
 public:
  // The document's root (an empty coding path).
  CodingPath() = default;

  CodingPath member(std::string_view key) const { return CodingPath(this, key, 0, Step::key); }
  CodingPath index(std::size_t i) const { return CodingPath(this, {}, i, Step::index); }

  // Outermost first; array elements read "Index 0", "Index 1", ...
  std::vector<std::string> components() const;

  [[noreturn]] void fail(DecodingError::Kind kind, std::string debugDescription) const;

  // Each of these reads the value standing at this path. A JSON null fails with
  // valueNotFound, any other kind of value than the one asked for with
  // typeMismatch. `integer` also accepts a number with no fraction that fits a
  // signed 64-bit integer (5.0); anything else fails with dataCorrupted.
  const boost::json::object& object(const boost::json::value& json) const;
  const boost::json::array& array(const boost::json::value& json) const;
  std::string string(const boost::json::value& json) const;
  bool boolean(const boost::json::value& json) const;
  std::int64_t integer(const boost::json::value& json) const;

 private:
  enum class Step : unsigned char { root, key, index };
  CodingPath(const CodingPath* parent, std::string_view key, std::size_t index, Step step)
      : parent_(parent), key_(key), index_(index), step_(step) {}

  [[noreturn]] void mismatch(std::string_view expected, const boost::json::value& found) const;

  const CodingPath* parent_ = nullptr;
  std::string_view key_;
  std::size_t index_ = 0;
  Step step_ = Step::root;
};

// The value of the required member `key` of `object` (which stands at `path`).
// A missing member fails with keyNotFound at `path.member(key)`.
const boost::json::value& requiredMember(const boost::json::object& object, std::string_view key,
                                         const CodingPath& path);

// The value of the optional member `key`, or nullptr when it is absent or null.
const boost::json::value* optionalMember(const boost::json::object& object, std::string_view key);

}  // namespace halvex
