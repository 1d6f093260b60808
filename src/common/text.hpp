#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace merkabo::text {

// One code point of UTF-8 and the bytes it takes. Expects valid UTF-8: a
// sequence cut short by the end of the text reads as far as it goes.
struct CodePoint {
  std::uint32_t code = 0;
  std::size_t length = 1;
};
CodePoint decodeAt(std::string_view utf8, std::size_t at);

// Appends the UTF-8 form of `code`.
void appendUtf8(std::uint32_t code, std::string& out);

// The Unicode White_Space property.
bool isWhiteSpace(std::uint32_t code);

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// True when the text is empty or holds only Unicode white space (the
// White_Space property). Expects valid UTF-8.
bool isBlank(std::string_view utf8);

// Trims ASCII white space (space, tab, line feed, carriage return, vertical tab,
// form feed) at both ends.
std::string_view trimAscii(std::string_view text);

}  // namespace merkabo::text

namespace merkabo::text {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace merkabo::text
