#pragma once
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace merkabo {

// zlib's levels: 1 is the fastest, for bulk data on its way across the
// machine; 6 the default, for replies made once and sent many times.
inline constexpr int kGzipFastest = 1;
inline constexpr int kGzipDefault = 6;

// The gzip form of a text (RFC 1952).
Result<std::string> gzipText(std::string_view text, int level = kGzipDefault);

}  // namespace merkabo
