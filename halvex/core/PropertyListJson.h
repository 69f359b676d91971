#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "halvex/core/PropertyListValue.h"

namespace halvex {

// The JSON form of property-list values used by the user-defaults file.
// Text, integers, floating-point numbers (always written with a fraction or an
// exponent, so they read back as floating-point), Booleans, arrays and
// dictionaries map to their JSON counterparts; dates are {"$date": ISO 8601 UTC
// with milliseconds} and data {"$data": base64}. A dictionary whose only key is
// "$date", "$data" or "$dict" is wrapped as {"$dict": {...}} so it cannot be
// mistaken for a tagged value.
boost::json::value toJson(const PropertyListValue& value);

// Reads the JSON form back. JSON null has no property-list form and fails.
// Throws halvex::DecodingError naming the path of the offending value.
PropertyListValue fromJson(const boost::json::value& json);

// Compact JSON text of a value.
std::string encodePropertyListJson(const PropertyListValue& value);

// Parses JSON text, reading every floating-point number to the nearest double
// (the library's own parser may miss by one unit in the last place, which would
// make a value drift on each save and load). Fails by setting `ec`.
boost::json::value parseJsonExactly(std::string_view text, std::error_code& ec,
                                    std::size_t maxDepth);

}  // namespace halvex
