/*
 * Turns JSON values into C++ types and reports a failed read together with the place where it
 * happened. Each typed read checks the value's kind and either returns or ends in fail(), which
 * throws. Only then does components() walk the parent chain and copy the steps into strings, so
 * the exception does not depend on the frames that are unwound. The two free functions look up
 * members and leave the typed read to the caller.
 */
#include "halvex/core/CodingPath.h"

#include <boost/json/serialize.hpp>
#include <cmath>
#include <limits>

namespace halvex {
namespace {

using Kind = DecodingError::Kind;

std::string_view describeKind(const boost::json::value& json) {
  switch (json.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "a number";
    case boost::json::kind::string:
      return "a string";
    case boost::json::kind::array:
      return "an array";
    case boost::json::kind::object:
      return "an object";
  }
  return "an unknown value";
}

}  // namespace

std::vector<std::string> CodingPath::components() const {
  std::vector<std::string> out;
  // Parents are reached from the innermost frame outwards, so the steps are gathered backwards and
  // reversed on return. The root adds nothing: root, key "messages", index 0 gives {"messages",
  // "Index 0"}.
  for (const CodingPath* p = this; p != nullptr; p = p->parent_) {
    switch (p->step_) {
      case Step::root:
        break;
      case Step::key:
        out.emplace_back(p->key_);
        break;
      case Step::index:
        out.push_back("Index " + std::to_string(p->index_));
        break;
    }
  }
  return {out.rbegin(), out.rend()};
}

void CodingPath::fail(Kind kind, std::string debugDescription) const {
  throw DecodingError(kind, components(), std::move(debugDescription));
}

void CodingPath::mismatch(std::string_view expected, const boost::json::value& found) const {
  // Null is tested first because it has an error kind of its own; otherwise it would be reported
  // as a type mismatch.
  if (found.is_null()) {
    fail(Kind::valueNotFound,
         "Expected " + std::string(expected) + " value but found null instead.");
  }
  fail(Kind::typeMismatch, "Expected to decode " + std::string(expected) + " but found " +
                               std::string(describeKind(found)) + " instead.");
}

// The result refers into `json`, so it is valid only as long as that value. No return follows
// mismatch() because it is [[noreturn]]; the other reads rely on this too.
const boost::json::object& CodingPath::object(const boost::json::value& json) const {
  if (const auto* o = json.if_object()) return *o;
  mismatch("Object", json);
}

const boost::json::array& CodingPath::array(const boost::json::value& json) const {
  if (const auto* a = json.if_array()) return *a;
  mismatch("Array", json);
}

std::string CodingPath::string(const boost::json::value& json) const {
  if (const auto* s = json.if_string()) return std::string(s->data(), s->size());
  mismatch("String", json);
}

bool CodingPath::boolean(const boost::json::value& json) const {
  if (const auto* b = json.if_bool()) return *b;
  mismatch("Bool", json);
}

std::int64_t CodingPath::integer(const boost::json::value& json) const {
  switch (json.kind()) {
    case boost::json::kind::int64:
      return json.get_int64();
    case boost::json::kind::uint64:
      // The comparison is made unsigned, before the cast: 9223372036854775807 passes,
      // 9223372036854775808 falls through to the dataCorrupted failure.
      if (json.get_uint64() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(json.get_uint64());
      }
      break;
    case boost::json::kind::double_: {
      // 2^63 is exactly representable as a double, so the upper bound is exclusive.
      const double d = json.get_double();
      // The range must be checked before the cast, since converting a double that does not fit is
      // undefined behaviour. 5.0 gives 5, while 5.5 differs from its truncated value 5 and fails.
      if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
          d < 9223372036854775808.0) {
        return static_cast<std::int64_t>(d);
      }
      break;
    }
    default:
      mismatch("Int", json);
  }
  fail(Kind::dataCorrupted,
       "Parsed JSON number <" + boost::json::serialize(json) + "> does not fit in Int.");
}

const boost::json::value& requiredMember(const boost::json::object& object, std::string_view key,
                                         const CodingPath& path) {
  if (const auto* v = object.if_contains(key)) return *v;
  // The temporary child path lives until the end of this full expression, long enough for fail()
  // to copy its steps.
  path.member(key).fail(Kind::keyNotFound,
                        "No value associated with key \"" + std::string(key) + "\".");
}

const boost::json::value* optionalMember(const boost::json::object& object, std::string_view key) {
  const auto* v = object.if_contains(key);
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

}  // namespace halvex
