#pragma once
// The HTTP layer: CORS preflights, the "/api/" router and the interface files.

#include <cstddef>
#include <functional>
#include <string_view>

#include "common/ui_files.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace merkabo::server {

class MobileServerState;

// Sets the CORS headers every answer of the server carries.
void setCors(httplib::Response& response);

// Answers one request (its body already read) into `response`.
void handleMobileRequest(const httplib::Request& request, std::string_view body, std::string_view folder,
                         MobileServerState& state, httplib::Response& response);

// For a request that may carry a body, before any of it is read: answers the
// request and returns true when its head decides the answer (an interface
// file, which takes no body; an API request refused by refuseBeforeBody).
bool answerBeforeBody(const httplib::Request& request, std::string_view folder, MobileServerState& state,
                      httplib::Response& response);

// The bearer token of an Authorization header value: "Bearer " removed when
// the value is longer than 6 bytes and starts with it, then trimmed.
std::string tokenFromAuthorization(std::string_view value);

using UiLookup = std::function<const ui::UiFile*(std::string_view path)>;

// Serves the interface file the target names (the query ignored), falling
// back to index.html for every unknown path. With `gzip_ok` (the client
// accepts gzip) a file built with a gzip twin ("<path>.gz") is sent in that
// form.
void serveInterfaceFile(std::string_view target, const UiLookup& find, httplib::Response& response,
                        bool gzip_ok = false);

// Replies smaller than this are sent as they are.
inline constexpr std::size_t kCompressFrom = 1024;

}  // namespace merkabo::server
