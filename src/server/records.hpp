#pragma once
// Conventions of the records the server writes: timestamps, identifiers,
// rounding and the way numbers appear in messages.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace merkabo::server {

// Nanoseconds since 1970-01-01 UTC from the system clock.
std::int64_t nowNanoseconds();

// RFC 3339 in UTC with the offset written +00:00 and the fewest fraction
// digits (0, 3, 6 or 9) that represent the instant exactly.
std::string rfc3339(std::int64_t nanoseconds);

// value × 100 rounded to the nearest integer, halves towards positive
// infinity, divided by 100, never a negative zero: the one rule of the
// interface's core and this server (values from 10^15 on, which hold no
// hundredths, unchanged).
double round2(double value);

// The shortest decimal that reads back as the same number, without exponent
// and without a decimal point for whole numbers (5, 2.5, -1, 1e21 as a 1
// followed by 21 zeros).
std::string formatNumber(double value);

// A JSON number for a double: whole values that fit are stored as integers so
// they are written as 5, not 5.0.
json::Value numberValue(double value);

// Identifiers "<prefix><nanoseconds>". Two identifiers of this process never
// share their nanoseconds: one taken within the same clock tick as the one
// before gets the next nanosecond.
class IdSource {
 public:
  std::string next(std::string_view prefix);

 private:
  std::atomic<std::int64_t> last_{0};
};

// The one source shared by every request of the process.
IdSource& identifiers();

}  // namespace merkabo::server
