#pragma once

#include <unicode/locid.h>

namespace halvex::testing {

// Makes `name` ICU's default locale (the code's "current locale") for the
// lifetime of the object and puts the previous one back afterwards.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : previous_(icu::Locale::getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
  }
  ~ScopedLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(previous_, status);
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  icu::Locale previous_;
};

}  // namespace halvex::testing
