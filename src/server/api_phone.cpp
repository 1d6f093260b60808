/*
 * Answers the phone's lean GET requests and supplies the hashing, time parsing and gzip they rest
 * on. The catalogue and the capped movement list need a session, then go through memoRoute, which
 * settles a 304 from the folder's revision where it can and otherwise serves a text memoised per
 * document version. Photos take a separate path: the catalogue carries a shortHash of each image,
 * and the photo address must bring that same hash back. gzipOnce keeps one process-wide list
 * behind a mutex and recognises a body by its shared owner, so bodies have to travel as shared
 * pointers for it to help.
 */
#include "server/api_phone.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <mutex>
#include <numeric>
#include <vector>

#include "common/gzip.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "server/api_routes.hpp"
#include "server/mobile_server.hpp"

namespace merkabo::server {
namespace {

// Larger limits are lowered to this rather than refused, so limit=5000 and limit=1000 share one
// memo key and one ETag.
constexpr std::size_t kMaxMovementLimit = 1000;
// The members of a product in the lean catalogue (besides "imageHash").
constexpr const char* kLeanProductKeys[] = {"categoryId", "id", "minStock", "name", "price", "sku", "stock", "unit"};
// A phone may store the body but has to ask again before using it, which is what brings
// If-None-Match to memoRoute.
constexpr const char* kRevalidate = "private, no-cache";
// Fits only an address that contains the content's hash, because a browser need not ask again for
// 31536000 seconds, one year.
constexpr const char* kForever = "private, max-age=31536000, immutable";

// Writes the high half of a byte first, so 0x3F gives "3f". The bytes must be unsigned: a negative
// value would index outside kHex.
std::string hex(const unsigned char* bytes, std::size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

using detail::matchesAny;

// Repeats the headers the full reply would carry and leaves the body empty, as HTTP requires of a
// 304.
ApiReply notModified(std::string tag, const char* cache_control) {
  ApiReply reply;
  reply.status = 304;
  reply.headers = {{"ETag", std::move(tag)}, {"Cache-Control", cache_control}};
  return reply;
}

// A reading route answered 304 when the phone holds this version, otherwise
// with the body made once per version under `memo_key`.
template <typename Make>
ApiReply memoRoute(const std::string& memo_key, std::string_view folder, MobileServerState& state,
                   const std::optional<std::string>& if_none_match, Make make) {
  // A match is answered from the revision alone, before read and make are reached. Without a
  // revision the code falls through to the full read, which reports its own error.
  if (if_none_match) {
    if (auto revision = state.documents().revision(folder)) {
      std::string tag = detail::entityTag(memo_key, *revision);
      if (matchesAny(*if_none_match, tag)) return notModified(std::move(tag), kRevalidate);
    }
  }
  std::string tag;
  auto body = state.documents().read(
      folder, [&](const DocumentSnapshot& snapshot) -> Result<std::shared_ptr<const std::string>> {
        // Taken from the snapshot that supplies the body, not from the revision asked for above:
        // the document may change between the two calls, and a tag paired with another version's
        // body would make later 304 replies wrong.
        tag = detail::entityTag(memo_key, snapshot.revision());
        // The key has to name whatever shapes the text besides the document, as "movements-50"
        // does. Two different texts under one key would be served for each other.
        return snapshot.memo(memo_key, [&]() { return make(snapshot); });
      });
  if (!body) return errorReply(500, body.error());
  ApiReply reply;
  // Hands over the pointer instead of copying the text, since gzipOnce would take a copy for a new
  // body and compress it again.
  reply.sharedBody = std::move(*body);
  reply.headers = {{"ETag", std::move(tag)}, {"Cache-Control", kRevalidate}};
  return reply;
}

Result<std::string> writeSorted(const json::Value& value) {
  return json::toString(value, json::KeyOrder::Sorted);
}

// {"categories", "products" with what a phone uses and a hash for the
// photo, "settings"}, keys in order.
Result<std::string> leanCatalogue(const DocumentSnapshot& snapshot) {
  const json::Value& document = snapshot.document();
  // ObjectText keeps the order of its calls, so the three members are added alphabetically by
  // hand. A new member has to be put in its sorted place.
  detail::ObjectText out;
  if (auto added = out.add("categories", json::member(document, "categories")); !added) return added.failure();

  const json::Value* products = json::member(document, "products");
  // Only an array is slimmed. A missing member becomes null, and a value of another type is
  // written unchanged.
  if (products == nullptr || !products->IsArray()) {
    if (auto added = out.add("products", products); !added) return added.failure();
  } else {
    json::Document lean(rapidjson::kArrayType);
    auto& a = lean.GetAllocator();
    lean.Reserve(products->Size(), a);
    for (const json::Value& product : products->GetArray()) {
      if (!product.IsObject()) {
        // Entries that are not objects are kept as they are, so the array keeps its length and
        // positions.
        lean.PushBack(json::Value(product, a), a);
        continue;
      }
      // Only what a phone shows and checks: dates, costs and the rest stay
      // on the computer.
      json::Value copy(rapidjson::kObjectType);
      for (const char* key : kLeanProductKeys) {
        if (const json::Value* value = json::member(product, key)) {
          // StringRef stores just the pointer, which suffices for the static key names. The value
          // is copied because AddMember takes over what it is given and the snapshot must stay
          // unchanged.
          copy.AddMember(json::Value(rapidjson::StringRef(key)), json::Value(*value, a), a);
        }
      }
      const json::Value* image = json::member(product, "image");
      // A missing, non-text or empty image leaves "imageHash" out, so its presence tells the phone
      // there is a photo to ask for. The hash covers the whole stored data URL, exactly the text
      // photo() hashes again.
      if (image != nullptr && image->IsString() && image->GetStringLength() > 0) {
        copy.AddMember("imageHash", json::string(shortHash(json::view(*image)), a), a);
      }
      lean.PushBack(copy, a);
    }
    auto text = writeSorted(lean);
    if (!text) return text.failure();
    out.addRaw("products", *text);
  }
  if (auto added = out.add("settings", json::member(document, "settings")); !added) return added.failure();
  return std::move(out).finish();
}

// {"movements": the newest `limit` by time, newest first}. Records without a
// readable time come last, in file order.
Result<std::string> newestMovements(const DocumentSnapshot& snapshot, std::size_t limit) {
  const json::Value* movements = json::arrayMember(snapshot.document(), "movements");
  json::Document out(rapidjson::kArrayType);
  auto& a = out.GetAllocator();
  // With no movements array the reply still holds an empty list, not null.
  if (movements != nullptr) {
    const auto count = static_cast<std::size_t>(movements->Size());
    std::vector<std::int64_t> when(count);
    for (std::size_t i = 0; i < count; ++i) {
      const auto text = json::stringMember((*movements)[static_cast<rapidjson::SizeType>(i)], "createdAt");
      // Each time is parsed once here, so the sort compares plain integers. INT64_MIN stands for a
      // missing or unreadable time and therefore sorts last.
      when[i] = (text ? instantOf(*text) : std::nullopt).value_or(INT64_MIN);
    }
    // Positions are sorted instead of records, which leaves the shared snapshot untouched.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::size_t take = std::min(limit, count);
    // Only the first `take` places are put in order. partial_sort is not stable, so equal times
    // are settled by position: times 5, 9, none, 9 with limit 3 give positions 1, 3, 0.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(),
                      [&](std::size_t x, std::size_t y) { return when[x] != when[y] ? when[x] > when[y] : x < y; });
    for (std::size_t i = 0; i < take; ++i) {
      out.PushBack(json::Value((*movements)[static_cast<rapidjson::SizeType>(order[i])], a), a);
    }
  }
  detail::ObjectText reply;
  if (auto added = reply.add("movements", &out); !added) return added.failure();
  return std::move(reply).finish();
}

// "data:image/png;base64,...." → its bytes and type.
std::optional<std::pair<std::string, std::string>> decodeDataUrl(std::string_view url) {
  if (!url.starts_with("data:")) return std::nullopt;
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // The 5 skips "data:", which holds no comma, so comma - 5 cannot wrap. In
  // "data:image/png;base64,AAAA" the comma is at 21 and head is the 16 characters
  // "image/png;base64"; dropping the last 7 leaves the type.
  std::string_view head = url.substr(5, comma - 5);
  const std::string_view data = url.substr(comma + 1);
  if (!head.ends_with(";base64")) return std::nullopt;
  head.remove_suffix(7);
  // An empty type turns into one that the image/ test below refuses, together with whatever else
  // is not an image.
  std::string type(head.empty() ? "application/octet-stream" : head);
  if (!type.starts_with("image/")) return std::nullopt;

  std::string clean;
  clean.reserve(data.size());
  for (char c : data) {
    if (c != '\n' && c != '\r' && c != ' ') clean.push_back(c);
  }
  // Base64 comes in groups of four characters once line breaks and spaces are gone. The size cap
  // also keeps the cast to int for EVP_DecodeBlock in range.
  if (clean.size() % 4 != 0 || clean.size() > 64u * 1024 * 1024) return std::nullopt;
  std::string bytes(clean.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (length < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(length);
  // EVP_DecodeBlock counts padding as zero bytes, so its length is a multiple of 3. "TWE=" yields
  // 3, and taking off 1 leaves the two bytes "Ma".
  if (clean.ends_with("=="))
    size -= 2;
  else if (clean.ends_with("="))
    size -= 1;
  bytes.resize(size);
  return std::pair{std::move(bytes), std::move(type)};
}

ApiReply photo(std::string_view id, std::string_view hash, std::string_view folder, MobileServerState& state,
               const std::optional<std::string>& if_none_match) {
  const std::string tag = "\"" + std::string(hash) + "\"";
  struct Found {
    std::string image;
  };
  auto found = state.documents().read(folder, [&](const DocumentSnapshot& snapshot) -> Result<std::optional<Found>> {
    const json::Value* products = json::arrayMember(snapshot.document(), "products");
    if (products == nullptr) return std::optional<Found>();
    for (const json::Value& product : products->GetArray()) {
      // The first product with this id decides. If its photo is gone or has another hash the
      // answer is 404, so an old address stops working once the photo changes.
      if (json::stringMember(product, "id") != id) continue;
      const auto image = json::stringMember(product, "image");
      if (!image || image->empty() || shortHash(*image) != hash) return std::optional<Found>();
      // The image is copied because the view into the document must not be used after read
      // returns.
      return std::optional<Found>(Found{std::string(*image)});
    }
    return std::optional<Found>();
  });
  // Two levels: a failed result means the document could not be read, an empty optional that no
  // such photo exists.
  if (!found) return errorReply(500, found.error());
  if (!*found) return errorReply(404, "Foto no encontrada");
  // Checked after the look-up, so a replaced photo gets 404 even when the tag matches, and before
  // decoding, which a 304 does not need.
  if (if_none_match && matchesAny(*if_none_match, tag)) return notModified(tag, kForever);
  auto decoded = decodeDataUrl((*found)->image);
  if (!decoded) return errorReply(404, "Foto no encontrada");
  ApiReply reply;
  reply.body = std::move(decoded->first);
  reply.contentType = std::move(decoded->second);
  reply.headers = {{"ETag", tag}, {"Cache-Control", kForever}};
  return reply;
}

// Refuses empty text, signs and spaces. Callers rely on this before they dereference the result of
// number().
bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  // from_chars stops at the first character that does not fit, so the end is compared too: "12x"
  // gives nothing instead of 12.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end, where it cannot shift
  // the months before it.
  y -= m <= 2;
  // Splits off blocks of 400 years, each 146097 days long. Subtracting 399 from a negative year
  // makes the division round down instead of towards zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: March becomes month 0 and January month 10, so 1 January gives
  // (153 * 10 + 2) / 5 + 1 - 1 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The last term moves day 0 to 1970-01-01. For that date era is 4, yoe 369 and doe 135080, and 4
  // * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<ApiReply> route(std::string_view method, std::string_view path, std::string_view query,
                              const std::optional<std::string>& token, std::string_view folder,
                              MobileServerState& state, const std::optional<std::string>& if_none_match) {
  if (method != "GET") return std::nullopt;

  // The photo's address names it by content: it needs no session (an <img>
  // sends none), and nobody can guess it without the catalogue.
  constexpr std::string_view kPhotos = "/api/photos/";
  if (path.starts_with(kPhotos)) {
    std::string_view rest = path.substr(kPhotos.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return errorReply(404, "Foto no encontrada");
    const std::string_view id = rest.substr(0, slash);
    const std::string_view hash = rest.substr(slash + 1);
    // Sixteen is the length shortHash produces. Insisting on it also keeps the empty text that
    // shortHash returns on failure from ever matching.
    if (id.empty() || hash.size() != 16) return errorReply(404, "Foto no encontrada");
    return photo(id, hash, folder, state, if_none_match);
  }

  // Only images=0 and a present limit select the lean forms. Without them the result is empty,
  // which means the request is not answered here.
  const bool lean = path == "/api/products" && queryValue(query, "images") == "0";
  const auto limit_text = path == "/api/movements" ? queryValue(query, "limit") : std::nullopt;
  if (!lean && !limit_text) return std::nullopt;

  // Comes before the limit is examined, so a request without a session gets 401 even when its
  // limit is malformed.
  if (!token || !state.sessions().check(*token)) return errorReply(401, kUnauthorized);

  if (lean) return memoRoute("products-lean", folder, state, if_none_match, leanCatalogue);

  // At most nine digits, so the number always fits and the dereference below holds: 999999999 is
  // lowered to 1000, while the ten characters of 0000000005 are refused.
  if (!allDigits(*limit_text) || limit_text->size() > 9) return errorReply(400, "Límite de movimientos no válido");
  const std::size_t limit = std::min<std::size_t>(*number<std::size_t>(*limit_text), kMaxMovementLimit);
  if (limit == 0) return errorReply(400, "Límite de movimientos no válido");
  // The key uses the parsed number, not the text, so limit=007 and limit=7 share one body and one
  // ETag.
  return memoRoute("movements-" + std::to_string(limit), folder, state, if_none_match,
                   [limit](const DocumentSnapshot& snapshot) { return newestMovements(snapshot, limit); });
}

}  // namespace

// Keeps the first 8 bytes of the digest. A failed digest gives an empty text.
std::string shortHash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return hex(digest, std::min<unsigned int>(length, 8));
}

// The first pair with the key wins, so "images=0&images=1" gives "0". A key without "=" gives an
// empty value, not nothing. The result points into `query` and lives no longer than it.
std::optional<std::string_view> queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) == key)
      return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::int64_t> instantOf(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  // With every digit position confirmed, the number() calls below cannot come back empty.
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const auto year = *number<std::int64_t>(text.substr(0, 4));
  const auto month = *number<unsigned>(text.substr(5, 2));
  const auto day = *number<unsigned>(text.substr(8, 2));
  const auto hour = *number<unsigned>(text.substr(11, 2));
  const auto minute = *number<unsigned>(text.substr(14, 2));
  const auto second = *number<unsigned>(text.substr(17, 2));
  // Second 60 is let through, as leap seconds are written that way, and lands on the start of the
  // next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::size_t at = 19;
  std::int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Nine digits make nanoseconds; further ones are read but dropped. ".5" becomes 5 and is
      // then padded to 500000000.
      if (digits < 9) {
        fraction = fraction * 10 + (text[at] - '0');
        ++digits;
      }
      ++at;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) fraction *= 10;
  }
  std::int64_t offset_seconds = 0;
  // The zone has to be the entire rest of the text, so trailing characters make it unreadable.
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
    offset_seconds = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && allDigits(zone.substr(1, 2)) &&
             allDigits(zone.substr(4, 2))) {
    // A zone with "+" is ahead of UTC, so the offset is subtracted below: 13:05+02:00 gives 7200
    // seconds and thus 11:05 UTC.
    offset_seconds =
        (*number<int>(zone.substr(1, 2)) * 3600 + *number<int>(zone.substr(4, 2)) * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::int64_t seconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  return seconds * 1'000'000'000 + fraction;
}

std::shared_ptr<const std::string> gzipOnce(const std::shared_ptr<const std::string>& body) {
  if (!body || body->size() > 0xFFFFFFF0u) return nullptr;
  // A few bodies at once (the catalogue, the movements, one per version): a
  // body's gzip lives as long as the body itself.
  struct Entry {
    // A weak pointer, so the list does not keep an old version's body alive. The gzip is held
    // strongly until a later call sweeps out the expired entry.
    std::weak_ptr<const std::string> body;
    std::shared_ptr<const std::string> gzip;
  };
  static std::mutex mutex;
  static std::vector<Entry> entries;
  // Two pointers are the same when neither owner sorts before the other. Comparing addresses would
  // not do, since a new body may reuse the memory of a freed one.
  auto same = [&](const Entry& entry) {
    return !entry.body.expired() && !entry.body.owner_before(body) && !body.owner_before(entry.body);
  };
  {
    std::lock_guard lock(mutex);
    std::erase_if(entries, [](const Entry& entry) { return entry.body.expired(); });
    for (const Entry& entry : entries) {
      if (same(entry)) return entry.gzip;
    }
  }
  // Compression runs outside the lock so that other requests do not wait for it. Two threads may
  // thus pack the same body, and the second look below keeps the first result.
  auto packed = gzipText(*body);
  if (!packed) return nullptr;
  auto made = std::make_shared<const std::string>(std::move(*packed));
  std::lock_guard lock(mutex);
  for (const Entry& entry : entries) {
    if (same(entry)) return entry.gzip;  // made meanwhile by another request
  }
  entries.push_back(Entry{body, made});
  return made;
}

bool acceptsGzip(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    std::string_view item = text::trimAscii(accept_encoding.substr(0, comma));
    const auto semicolon = item.find(';');
    const std::string_view name = text::trimAscii(item.substr(0, semicolon));
    if (name == "gzip" || name == "x-gzip" || name == "*") {
      if (semicolon == std::string_view::npos) return true;
      std::string_view parameter = text::trimAscii(item.substr(semicolon + 1));
      if (!parameter.starts_with("q=")) return true;
      parameter.remove_prefix(2);
      // Other weights, such as q=0.5, count as acceptance, and codings are not ranked against each
      // other. "br, gzip;q=0" gives false.
      return !(parameter == "0" || parameter == "0.0" || parameter == "0.00" || parameter == "0.000");
    }
    if (comma == std::string_view::npos) break;
    accept_encoding.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<ApiReply> routePhoneRequest(std::string_view method, std::string_view path, std::string_view query,
                                          const std::optional<std::string>& token, std::string_view folder,
                                          MobileServerState& state, const std::optional<std::string>& if_none_match) {
  // An exception such as std::bad_alloc becomes a 500 reply. An empty result would instead say
  // that the request belongs to other routes.
  try {
    return route(method, path, query, token, folder, state, if_none_match);
  } catch (const std::exception&) {
    return errorReply(500, "Error interno del servidor");
  }
}

}  // namespace merkabo::server
