#pragma once

namespace halvex {

// Reserved for reading compounding figures from JSON text; holds nothing and
// does nothing yet.
class CompoundingJSONParser {};

}  // namespace halvex
