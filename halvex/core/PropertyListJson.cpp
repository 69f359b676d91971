/*
 * Converts property-list values to JSON and back without losing the types that JSON lacks.
 * toJson() writes dates and data as one-member objects with the keys $date and $data, and
 * fromJson() recognises them; a real dictionary that would look like such an object is wrapped
 * under $dict. Reading carries a path of keys and indexes down the recursion, so that a
 * DecodingError names the place. Apart from these, parseJsonExactly() turns text into a JSON tree
 * through a handler of its own that takes care of the exact value of doubles.
 */
#include "halvex/core/PropertyListJson.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

#include "halvex/core/DecodingError.h"

namespace halvex {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const PropertyListData& data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // Packs up to three bytes into 24 bits and cuts them into four 6-bit digits. The single byte
    // 0x4D gives 0x4D0000, whose first digits are 19 and 16, so the result is "TQ==".
    std::uint32_t n = std::uint32_t{data[i]} << 16;
    if (i + 1 < data.size()) n |= std::uint32_t{data[i + 1]} << 8;
    if (i + 2 < data.size()) n |= data[i + 2];
    out.push_back(kBase64[(n >> 18) & 63]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(i + 1 < data.size() ? kBase64[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < data.size() ? kBase64[n & 63] : '=');
  }
  return out;
}

std::optional<PropertyListData> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  PropertyListData out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int padding = 0;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Padding counts only in the last two places of the last group; elsewhere '=' reaches
      // digit(), which refuses it.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
        n <<= 6;
        continue;
      }
      int d = digit(c);
      // A digit after padding is refused too, as in "TQ=A".
      if (d < 0 || padding > 0) return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(d);
    }
    // Each padding character stands for one byte less: "TQ==" rebuilds 0x4D0000 and gives only
    // 0x4D. The casts keep the low 8 bits.
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::string formatDate(PropertyListDate date) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(date.time_since_epoch()).count();
  // Rounds down for times before 1970, where plain division would round towards zero and leave
  // negative milliseconds. For -1500 ms this gives -2 s and 500 ms, for -1 ms it gives
  // 23:59:59.999 on the last day of 1969.
  auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buffer;
}

std::optional<PropertyListDate> parseDate(std::string_view text) {
  int year, month, day, hour, minute, second, millis = 0, consumed = 0;
  std::string copy(text);
  // %n stores how many characters were read but is not counted in the result, so a full match
  // returns 6.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                  &second, &consumed) != 6) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(static_cast<std::size_t>(consumed));
  // A fraction must have exactly three digits: ".250Z" is 5 characters long, gives 250 and leaves
  // "Z" for the check below.
  if (rest.size() == 5 && rest[0] == '.') {
    if (std::sscanf(copy.c_str() + consumed, ".%3d", &millis) != 1) return std::nullopt;
    rest.remove_prefix(4);
  }
  // Second 60 is let through for leap seconds; timegm() carries it into the next minute.
  if (rest != "Z" || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60 || millis < 0) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Reads the fields as UTC; mktime() would apply the local time zone.
  std::time_t seconds = timegm(&tm);
  // The clock counts nanoseconds in 64 bits: about the years 1678 to 2261.
  constexpr std::time_t kLimit = 9'000'000'000;
  // Must come before the conversion below, which would overflow: 9000000000 s are 9.0e18 ns, and
  // the 64-bit maximum is about 9.22e18.
  if (seconds < -kLimit || seconds > kLimit) return std::nullopt;
  return PropertyListDate(std::chrono::seconds(seconds)) + std::chrono::milliseconds(millis);
}

// True for a dictionary that fromJsonAt() would take for a tagged value. The keys here must match
// the ones tested there; $dict is among them so that a dictionary with that single key survives as
// well.
bool looksTagged(const PropertyListDictionary& dict) {
  return dict.size() == 1 &&
         (dict.contains("$date") || dict.contains("$data") || dict.contains("$dict"));
}

PropertyListValue fromJsonAt(const boost::json::value& json, std::vector<std::string>& path,
                             int depth);

// The members of an object as a plain dictionary, never as a tagged value.
PropertyListDictionary dictionaryFromJson(const boost::json::object& object,
                                          std::vector<std::string>& path, int depth) {
  PropertyListDictionary dict;
  for (const auto& [key, inner] : object) {
    // The path names the member while it is read. An exception leaves it as it is, which does no
    // harm because fromJson() makes a new path for each call.
    path.push_back(std::string(key));
    dict.insert_or_assign(std::string(key), fromJsonAt(inner, path, depth + 1));
    path.pop_back();
  }
  return dict;
}

PropertyListValue fromJsonAt(const boost::json::value& json, std::vector<std::string>& path,
                             int depth) {
  // Deep nesting is refused before it can exhaust the stack.
  if (depth > 64) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, path, "Nested too deeply.");
  }
  switch (json.kind()) {
    case boost::json::kind::string:
      return std::string(json.get_string());
    case boost::json::kind::int64:
      return json.get_int64();
    case boost::json::kind::uint64:
      // The parser gives this kind to integers above the int64 maximum, such as
      // 9223372036854775808. They become the nearest double.
      return static_cast<double>(json.get_uint64());
    case boost::json::kind::double_:
      return json.get_double();
    case boost::json::kind::bool_:
      return json.get_bool();
    case boost::json::kind::null:
      throw DecodingError(DecodingError::Kind::valueNotFound, path,
                          "null is not a property-list value.");
    case boost::json::kind::array: {
      PropertyListArray array;
      const auto& source = json.get_array();
      array.reserve(source.size());
      for (std::size_t i = 0; i < source.size(); ++i) {
        // Array elements appear in the path as "Index 0", "Index 1" and so on.
        path.push_back("Index " + std::to_string(i));
        array.push_back(fromJsonAt(source[i], path, depth + 1));
        path.pop_back();
      }
      return array;
    }
    case boost::json::kind::object: {
      const auto& object = json.get_object();
      // Only an object with a single member can be tagged; with a second member, $date is an
      // ordinary key.
      if (object.size() == 1) {
        const auto& [key, inner] = *object.begin();
        if (key == "$date" || key == "$data") {
          // Null when the member is not a string, which then ends in the same error as text that
          // cannot be decoded.
          auto text = inner.if_string();
          if (key == "$date") {
            if (auto date = text ? parseDate(*text) : std::nullopt) return *date;
          } else if (auto data = text ? base64Decode(*text) : std::nullopt) {
            return *data;
          }
          path.push_back(std::string(key));
          throw DecodingError(DecodingError::Kind::dataCorrupted, path, "Malformed tagged value.");
        }
        if (key == "$dict") {
          path.push_back("$dict");
          if (!inner.is_object()) {
            throw DecodingError(DecodingError::Kind::typeMismatch, path, "Expected an object.");
          }
          // The wrapped object goes straight to dictionaryFromJson(), past the tag test above:
          // {"$dict": {"$date": "x"}} gives a dictionary with the key $date. Its members are
          // checked for tags again.
          PropertyListValue wrapped = dictionaryFromJson(inner.get_object(), path, depth + 1);
          path.pop_back();
          return wrapped;
        }
      }
      return dictionaryFromJson(object, path, depth);
    }
  }
  throw DecodingError(DecodingError::Kind::dataCorrupted, path, "Unknown JSON value.");
}

// Builds a value like the library's parser, but reads doubles from their text.
struct ExactNumberHandler {
  // basic_parser requires these limits from its handler; they are those of the containers being
  // built.
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack stack;
  // Collects the text of a number that arrives in pieces. Each callback that completes a number
  // empties it, or the next number would start with leftover digits.
  std::string number;

  using ec_t = boost::json::error_code;
  using sv = boost::json::string_view;
  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t&) { return true; }
  // The stack already holds the n members; this replaces them with one object. The push functions
  // return nothing, and the true after the comma tells the parser to go on.
  bool on_object_end(std::size_t n, ec_t&) { return stack.push_object(n), true; }
  bool on_array_begin(ec_t&) { return true; }
  bool on_array_end(std::size_t n, ec_t&) { return stack.push_array(n), true; }
  bool on_key_part(sv s, std::size_t, ec_t&) { return stack.push_chars(s), true; }
  bool on_key(sv s, std::size_t, ec_t&) { return stack.push_key(s), true; }
  bool on_string_part(sv s, std::size_t, ec_t&) { return stack.push_chars(s), true; }
  bool on_string(sv s, std::size_t, ec_t&) { return stack.push_string(s), true; }
  bool on_number_part(sv s, ec_t&) { return number.append(s.data(), s.size()), true; }
  bool on_int64(std::int64_t i, sv, ec_t&) { return number.clear(), stack.push_int64(i), true; }
  bool on_uint64(std::uint64_t u, sv, ec_t&) { return number.clear(), stack.push_uint64(u), true; }
  bool on_double(double d, sv s, ec_t&) {
    // s is only the last piece of the number, so it is joined to the earlier ones before the
    // conversion.
    number.append(s.data(), s.size());
    double exact = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), exact);
    // from_chars() gives the double nearest to the text, while the parser's d may differ in the
    // last digits. d is kept when the conversion fails, as for a number out of range.
    if (error == std::errc() && end == number.data() + number.size()) d = exact;
    number.clear();
    return stack.push_double(d), true;
  }
  bool on_bool(bool b, ec_t&) { return stack.push_bool(b), true; }
  bool on_null(ec_t&) { return stack.push_null(), true; }
  bool on_comment_part(sv, ec_t&) { return true; }
  bool on_comment(sv, ec_t&) { return true; }
};

}  // namespace

boost::json::value parseJsonExactly(std::string_view text, std::error_code& ec,
                                    std::size_t maxDepth) {
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  boost::json::basic_parser<ExactNumberHandler> parser(options);
  // A value_stack must be reset before its first value is pushed.
  parser.handler().stack.reset();
  boost::json::error_code error;
  // false says that no more text follows, so a document that stops halfway is an error.
  std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  // write_some() stops after the document without complaint; for "{} x" the unread x shows only in
  // the count.
  if (!error && used != text.size()) error = boost::json::error::extra_data;
  if (error) {
    // ec is written only on failure, so it should be clear when passed in. The null returned here
    // looks the same as the result of parsing "null"; only ec tells them apart.
    ec = error;
    return nullptr;
  }
  return parser.handler().stack.release();
}

boost::json::value toJson(const PropertyListValue& value) {
  return std::visit(
      [](const auto& v) -> boost::json::value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return boost::json::string(v);
        } else if constexpr (std::is_same_v<T, PropertyListDate>) {
          return boost::json::object{{"$date", formatDate(v)}};
        } else if constexpr (std::is_same_v<T, PropertyListData>) {
          return boost::json::object{{"$data", base64Encode(v)}};
        } else if constexpr (std::is_same_v<T, PropertyListArray>) {
          boost::json::array array;
          array.reserve(v.size());
          for (const auto& item : v) array.push_back(toJson(item));
          return array;
        } else if constexpr (std::is_same_v<T, PropertyListDictionary>) {
          boost::json::object object;
          for (const auto& [key, item] : v) object[key] = toJson(item);
          // Without the wrapper, a dictionary such as {"$data": "TQ=="} would be read back as one
          // byte of data. The test looks at the source dictionary, so the object can be moved.
          if (looksTagged(v)) return boost::json::object{{"$dict", std::move(object)}};
          return object;
        } else {
          return boost::json::value(v);
        }
      },
      value.storage());
}

PropertyListValue fromJson(const boost::json::value& json) {
  std::vector<std::string> path;
  // The outermost value has depth 0 and an empty path.
  return fromJsonAt(json, path, 0);
}

std::string encodePropertyListJson(const PropertyListValue& value) {
  return boost::json::serialize(toJson(value));
}

}  // namespace halvex
