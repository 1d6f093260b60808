/*
 * Trims, changes case and compares UTF-8 text. Case changes go one code point at a time through
 * fixed range rules, so a character maps to exactly one other, while the comparison that ignores
 * case uses GLib's folding, where one character may become several. The ASCII comparison works on
 * bytes and needs neither.
 */
#include "server/text_rules.hpp"

#include <glib.h>

#include <cstdint>
#include <memory>

#include "common/text.hpp"

namespace merkabo::server {
namespace {

using text::decodeAt;
using text::isWhiteSpace;

std::uint32_t toLower(std::uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;                          // À..Þ except ×
  // In these pairs the capital is even and the small letter is the next odd code, so setting the
  // lowest bit lowers either one. 0x130 and 0x131 are no such pair: the rule would turn İ into ı.
  if (c >= 0x100 && c <= 0x137 && c != 0x130 && c != 0x131) return c | 1;  // Ā..ķ: pairs
  // Here the capitals are odd, so the bit trick does not apply: 0x139 becomes 0x13A and 0x13A
  // stays.
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;                // Ĺ..ň: odd upper
  if (c >= 0x14A && c <= 0x177) return c | 1;                              // Ŋ..ŷ
  if (c == 0x178) return 0xFF;                                             // Ÿ
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;                // Ź..ž
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;             // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                           // Cyrillic А..Я
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;                           // Ѐ..Џ
  return c;
}

std::uint32_t toUpper(std::uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : c - 0x20;  // à..þ except ÷
  if (c == 0xFF) return 0x178;
  // Must come before the pair rule below, which would clear the lowest bit and give 0x130, the
  // dotted capital.
  if (c == 0x131) return 'I';
  if (c >= 0x100 && c <= 0x137 && c != 0x130) return c & ~1U;
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c : c - 1;
  if (c >= 0x14A && c <= 0x177) return c & ~1U;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c : c - 1;
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

template <typename Map>
std::string mapped(std::string_view utf8, Map map) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const text::CodePoint d = decodeAt(utf8, at);
    text::appendUtf8(map(d.code), out);
    at += d.length;
  }
  return out;
}

}  // namespace

// The result is a view into the argument's bytes, so they must outlive it. Text of white space
// alone gives an empty view.
std::string_view trimmed(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const text::CodePoint d = decodeAt(utf8, begin);
    if (!isWhiteSpace(d.code)) break;
    begin += d.length;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the first byte of the last character: for
    // E2 80 83 it moves from 83 to E2 before decoding.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    if (!isWhiteSpace(decodeAt(utf8, start).code)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

std::string lowerCased(std::string_view utf8) {
  return mapped(utf8, toLower);
}
std::string upperCased(std::string_view utf8) {
  return mapped(utf8, toUpper);
}

namespace {

// Unicode case folding of the canonically composed text (GLib's tables).
std::string folded(std::string_view utf8) {
  struct Free {
    void operator()(gchar* text) const { g_free(text); }
  };
  // Composing first makes E followed by U+0301 the same as É before folding. GLib returns null for
  // invalid UTF-8, and the text is then compared unfolded.
  const std::unique_ptr<gchar, Free> composed(
      g_utf8_normalize(utf8.data(), static_cast<gssize>(utf8.size()), G_NORMALIZE_NFC));
  if (!composed) return std::string(utf8);
  const std::unique_ptr<gchar, Free> out(g_utf8_casefold(composed.get(), -1));
  return out ? std::string(out.get()) : std::string(utf8);
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return folded(a) == folded(b);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    // Only A to Z are shifted, whatever the locale; bytes of multi-byte characters must match
    // exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 0x20);
    if (x != y) return false;
  }
  return true;
}

}  // namespace merkabo::server
