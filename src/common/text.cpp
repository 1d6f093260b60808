/*
 * Validates, decodes, encodes, repairs and trims UTF-8 text with free functions that share no
 * state. isValidUtf8 is the strict check the others lean on: sanitizeUtf8 asks it which bytes to
 * keep, while decodeAt skips such checks and expects text that already passed. isBlank walks a
 * text by adding up the lengths decodeAt returns.
 */
#include "common/text.hpp"

#include <cstdint>
#include <cstring>

namespace merkabo::text {

bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Fast path: eight ASCII bytes at a time (documents are mostly ASCII).
    if (end - p >= 8) {
      // Copied with memcpy because p may stand at any address, where a direct 64-bit read need not
      // be aligned.
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // The mask tests the top bit of each byte, so the machine's byte order does not matter.
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t cp;
    // C0 and C1 could only start overlong forms, so two-byte sequences need no minimum check
    // below.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and its `extra` followers must all fit: E2 82 at the end leaves 2 bytes with
    // extra = 2, and is refused before p[2] is read.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, which fits in one byte, so it is overlong; ED A0 80 decodes to
    // 0xD800, a surrogate.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

// `at` must be below the size and on a lead byte.
CodePoint decodeAt(std::string_view utf8, std::size_t at) {
  const auto c = static_cast<unsigned char>(utf8[at]);
  CodePoint d;
  std::size_t extra = 0;
  if (c < 0x80) {
    d.code = c;
  } else if (c >= 0xF0) {
    d.code = c & 0x07;
    extra = 3;
  } else if (c >= 0xE0) {
    d.code = c & 0x0F;
    extra = 2;
  } else {
    d.code = c & 0x1F;
    extra = 1;
  }
  for (std::size_t i = 1; i <= extra && at + i < utf8.size(); ++i) {
    d.code = (d.code << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
  }
  // Counts the full length the lead byte announces, even when the text ends sooner; isBlank
  // detects a cut sequence that way.
  d.length = extra + 1;
  return d;
}

// Does not check the code. For example 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::uint32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool isWhiteSpace(std::uint32_t code) {
  switch (code) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return code >= 0x2000 && code <= 0x200A;
  }
}

bool isBlank(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    const CodePoint d = decodeAt(utf8, at);
    if (at + d.length > utf8.size() || !isWhiteSpace(d.code)) return false;
    at += d.length;
  }
  return true;
}

std::string_view trimAscii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  // Without this return, substr would be given npos as its start and throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace merkabo::text

namespace merkabo::text {

std::string sanitizeUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Longest valid sequence starting here (1 to 4 bytes).
    std::size_t taken = 0;
    // Lengths grow from 1, so the first hit is exactly one character: no shorter prefix of a
    // multi-byte character is valid.
    for (std::size_t len = 1; len <= 4 && i + len <= bytes.size(); ++len) {
      if (isValidUtf8(bytes.substr(i, len))) {
        taken = len;
        break;
      }
    }
    if (taken == 0) {
      // Only one byte is skipped, so E2 82 41 becomes two U+FFFD followed by "A".
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, taken));
      i += taken;
    }
  }
  return out;
}

}  // namespace merkabo::text
