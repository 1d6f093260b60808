#include "server/records.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string_view>

namespace merkabo::server {

std::int64_t nowNanoseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string rfc3339(std::int64_t nanoseconds) {
  std::int64_t seconds = nanoseconds / 1'000'000'000;
  std::int64_t fraction = nanoseconds % 1'000'000'000;
  if (fraction < 0) {
    fraction += 1'000'000'000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string out(text, static_cast<std::size_t>(n));
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0) {
      n = std::snprintf(text, sizeof text, ".%03lld", static_cast<long long>(fraction / 1'000'000));
    } else if (fraction % 1'000 == 0) {
      n = std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(fraction / 1'000));
    } else {
      n = std::snprintf(text, sizeof text, ".%09lld", static_cast<long long>(fraction));
    }
    out.append(text, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

double round2(double value) {
  // From 10^15 on a double keeps no hundredths to round (its spacing is at
  // least 0.125), and far above that the hundredfold would overflow.
  if (!std::isfinite(value) || std::fabs(value) >= 1e15) return value;
  // The interface's rule (ui/core/format.ts, JavaScript's Math.round): the
  // nearest whole hundredth, halves towards positive infinity, never -0.
  // std::round takes negative halves away from zero: they go one up.
  const double hundredfold = value * 100.0;
  double whole = std::round(hundredfold);
  if (hundredfold < 0 && hundredfold - whole == 0.5) whole += 1;
  const double rounded = whole / 100.0;
  return rounded == 0 ? 0.0 : rounded;
}

std::string formatNumber(double value) {
  if (value == 0) return "0";  // also -0
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  // The shortest digits that read back as the same number (d.ddde±x), then
  // written out in plain positional form.
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  if (error != std::errc()) return std::to_string(value);
  std::string_view scientific(text, static_cast<std::size_t>(end - text));
  const bool negative = scientific.front() == '-';
  if (negative) scientific.remove_prefix(1);
  const std::size_t e = scientific.find('e');
  std::string digits(1, scientific[0]);
  if (e > 1) digits.append(scientific.substr(2, e - 2));  // after "d."
  std::string_view exponent_text = scientific.substr(e + 1);
  const bool negative_exponent = exponent_text.front() == '-';
  if (exponent_text.front() == '-' || exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (negative_exponent) exponent = -exponent;

  // Digits before the decimal point.
  const long point = static_cast<long>(exponent) + 1;
  std::string out = negative ? "-" : "";
  const long count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

json::Value numberValue(double value) {
  // 2^53: every whole double below it is exact as an integer as well.
  constexpr double kExact = 9007199254740992.0;
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= kExact) {
    if (value == 0) return json::Value(0);
    return json::Value(static_cast<std::int64_t>(value));
  }
  return json::Value(value);
}

std::string IdSource::next(std::string_view prefix) {
  std::int64_t now = nowNanoseconds();
  std::int64_t last = last_.load();
  for (;;) {
    const std::int64_t candidate = now > last ? now : last + 1;
    if (last_.compare_exchange_weak(last, candidate)) {
      now = candidate;
      break;
    }
  }
  std::string id(prefix);
  id += std::to_string(now);
  return id;
}

IdSource& identifiers() {
  static IdSource source;
  return source;
}

}  // namespace merkabo::server
