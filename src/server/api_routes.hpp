#pragma once
// The route handlers behind routeApiRequest, and what they share.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "server/api_router.hpp"
#include "server/sessions.hpp"

namespace merkabo::server {

class MobileServerState;

namespace detail {

// True when If-None-Match (a list of entity tags, or "*") names `tag`; weak
// tags compare by their opaque part.
bool matchesAny(std::string_view header, std::string_view tag);

// The strong entity tag of a reading route's answer for a version of the data
// file: the route and a short hash of the file's revision (short, because a
// phone's every poll carries it twice: asked, and answered).
std::string entityTag(std::string_view route, const std::optional<std::string>& revision);

// A JSON object written from parts, keys given in ascending byte order.
class ObjectText {
 public:
  ObjectText() : text_("{") {}
  // A missing value (null pointer) is written as null.
  Result<void> add(std::string_view key, const json::Value* value);
  void addRaw(std::string_view key, std::string_view json_text);
  void reserve(std::size_t bytes) { text_.reserve(bytes); }
  std::string finish() &&;

 private:
  void addKey(std::string_view key);
  std::string text_;
  bool first_ = true;
};

ApiReply jsonReply(const json::Value& value);
ApiReply textReply(std::string body);

// The key's array of the document, or null when the document is not an
// object or the key holds something else. With `create`, a missing (or null)
// key of an object document becomes an empty array.
json::Value* collection(json::Value& document, std::string_view key, bool create, json::Allocator& allocator);
// Whether collection(document, key, true, ...) would give an array.
bool canHoldCollection(const json::Value& document, std::string_view key);

// The first element of an array whose "requestId" is the given text.
const json::Value* findByRequestId(const json::Value* array, std::string_view request_id);

// The optional "requestId" of a request body (a non-empty string).
std::optional<std::string> requestIdOf(const json::Value& body);

// Sets (or adds) a member of a record of the document.
void put(json::Value& record, std::string_view key, json::Value value, json::Allocator& allocator);

ApiReply status(std::string_view folder, MobileServerState& state);
ApiReply login(std::string_view body, std::string_view folder, MobileServerState& state, std::string_view client);

// The session refreshed from the current document (user, role, permissions),
// or empty when its user no longer exists.
Result<std::optional<MobileSession>> currentAccount(MobileSession session, std::string_view folder,
                                                    MobileServerState& state);
ApiReply getProducts(std::string_view folder, MobileServerState& state,
                     const std::optional<std::string>& if_none_match);
ApiReply postProduct(const MobileSession& session, std::string_view body, std::string_view folder,
                     MobileServerState& state);
ApiReply getMovements(std::string_view folder, MobileServerState& state,
                      const std::optional<std::string>& if_none_match);
ApiReply postMovement(const MobileSession& session, std::string_view body, std::string_view folder,
                      MobileServerState& state);
ApiReply postSale(const MobileSession& session, std::string_view body, std::string_view folder,
                  MobileServerState& state);

}  // namespace detail
}  // namespace merkabo::server
