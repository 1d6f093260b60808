#pragma once
// The JSON API: the route table, the session check before every protected
// route, and the replies.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace merkabo::server {

class MobileServerState;

struct ApiReply {
  std::uint16_t status = 200;
  std::string contentType = "application/json";
  std::string body;                                          // compact JSON
  std::shared_ptr<const std::string> sharedBody;             // instead of body: a text kept with the document
  std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Type and CORS

  std::string_view text() const { return sharedBody ? std::string_view(*sharedBody) : std::string_view(body); }
};

// {"error": message} with the status.
ApiReply errorReply(std::uint16_t status, std::string_view message);

inline constexpr std::string_view kUnauthorized = "Sesión expirada o no autorizada. Inicie sesión nuevamente.";

// Routes one API request. `path` is the target without its query; `token` the
// bearer token when an Authorization header was sent; `if_none_match` the
// If-None-Match header, for the reading routes; `client` the client's
// address (sign-in failures are counted per address too). Never fails: every
// outcome is a reply.
ApiReply routeApiRequest(std::string_view method, std::string_view path, std::string_view body,
                         const std::optional<std::string>& token, std::string_view folder, MobileServerState& state,
                         const std::optional<std::string>& if_none_match = std::nullopt, std::string_view client = {});

// The reply a request gets from its method, path and token alone (no valid
// session: 401; no such route: 404; no permission: 403), or empty when its
// body is needed to answer it.
std::optional<ApiReply> refuseBeforeBody(std::string_view method, std::string_view path,
                                         const std::optional<std::string>& token, std::string_view folder,
                                         MobileServerState& state);

}  // namespace merkabo::server
