#pragma once
// The phone's lean reading routes and reply compression:
// - GET /api/products?images=0: the catalogue with what a phone shows of each
//   product (id, name, sku, category, price, stock, minimum, unit) and a short
//   hash of its photo ("imageHash") instead of the photo: a few hundred
//   kilobytes instead of megabytes, polled by phones every few seconds;
// - GET /api/photos/{productId}/{hash}: that product's photo while it is the
//   one with that hash, cacheable for good (a new photo has a new address);
// - GET /api/movements?limit=N: the newest N movements by time;
// - gzip of the reading routes' bodies, made once per body (per version of
//   the document) and kept while that version is.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "server/api_router.hpp"

namespace merkabo::server {

class MobileServerState;

// A reply when the request is one of the lean routes above; nothing
// otherwise (the request then goes to routeApiRequest). Never throws.
std::optional<ApiReply> routePhoneRequest(std::string_view method, std::string_view path, std::string_view query,
                                          const std::optional<std::string>& token, std::string_view folder,
                                          MobileServerState& state, const std::optional<std::string>& if_none_match);

// The short content hash of a text (a photo, a file's revision): 16 hex
// digits of its SHA-256.
std::string shortHash(std::string_view text);

// The value of a query parameter ("a=1&b=2"), without decoding.
std::optional<std::string_view> queryValue(std::string_view query, std::string_view key);

// The instant of an RFC 3339 / ISO 8601 time text in nanoseconds since 1970
// UTC ("2026-12-16T13:05:00.000Z", "2026-12-16T13:05:00.123456789+00:00",
// offsets honoured); nothing for any other text.
std::optional<std::int64_t> instantOf(std::string_view text);

// The gzip form of a kept body, made once and kept as long as the body is
// (the body of one version of the document); null when it cannot be made.
std::shared_ptr<const std::string> gzipOnce(const std::shared_ptr<const std::string>& body);

// Whether an Accept-Encoding value accepts gzip (q=0 refuses it).
bool acceptsGzip(std::string_view accept_encoding);

}  // namespace merkabo::server
