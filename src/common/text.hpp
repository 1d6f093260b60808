#pragma once
#include <string>
#include <string_view>

namespace merkabo::text {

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
