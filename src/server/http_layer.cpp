/*
 * Turns one HTTP request into one reply, from the API routers or from the interface files. Targets
 * starting with "/api/" go to the routers and others are looked up as files, but
 * handleMobileRequest first answers OPTIONS for any target. answerBeforeBody works from the
 * request head alone; when it returns false, the body is needed and handleMobileRequest takes
 * over. Both split targets by the same test, so that test has to change in both.
 */
#include "server/http_layer.hpp"

#include <httplib.h>

#include <algorithm>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "server/api_phone.hpp"
#include "server/api_router.hpp"
#include "server/mobile_server.hpp"

namespace merkabo::server {

// The library's set_header adds an entry instead of replacing one, so a second call on the same
// response would send these headers twice.
void setCors(httplib::Response& response) {
  response.set_header("Access-Control-Allow-Origin", "*");
  response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  response.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
}

namespace {

std::string_view withoutQuery(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::optional<std::string> headerValue(const httplib::Request& request, const char* name) {
  // The first header of that name, compared without regard to case.
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

void sendFile(const ui::UiFile& file, std::string_view content_type, httplib::Response& response,
              const ui::UiFile* gzipped = nullptr) {
  response.status = 200;
  setCors(response);
  // Built files under assets/ carry a hash of their content in their name.
  const bool hashed = file.path.starts_with("assets/");
  // A changed asset gets a new name, so the old one may be cached for a year (31536000 s); other
  // files keep their names and must be revalidated before reuse.
  response.set_header("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
  if (gzipped != nullptr) {
    response.set_header("Content-Encoding", "gzip");
    response.set_header("Vary", "Accept-Encoding");
    response.set_content(gzipped->bytes.data(), gzipped->bytes.size(), std::string(content_type));
    return;
  }
  response.set_content(file.bytes.data(), file.bytes.size(), std::string(content_type));
}

const ui::UiFile* gzipTwin(const UiLookup& find, std::string_view path, bool gzip_ok) {
  if (!gzip_ok) return nullptr;
  return find(std::string(path) + ".gz");
}

bool clientAcceptsGzip(const httplib::Request& request) {
  return request.has_header("Accept-Encoding") && acceptsGzip(request.get_header_value("Accept-Encoding"));
}

}  // namespace

std::string tokenFromAuthorization(std::string_view value) {
  constexpr std::string_view kScheme = "Bearer ";
  // The scheme is matched with its case: "Bearer abc" gives "abc", while a value without that
  // prefix is kept whole and only trimmed.
  if (value.size() > 6 && value.starts_with(kScheme)) value.remove_prefix(kScheme.size());
  return std::string(text::trimAscii(value));
}

void serveInterfaceFile(std::string_view target, const UiLookup& find, httplib::Response& response, bool gzip_ok) {
  std::string path(withoutQuery(target));
  // The lookup uses relative names: "//assets/a.js?v=2" becomes "assets/a.js", and a target made
  // of slashes alone becomes the empty path.
  const auto first = path.find_first_not_of('/');
  path.erase(0, first == std::string::npos ? path.size() : first);
  std::replace(path.begin(), path.end(), '\\', '/');

  if (const ui::UiFile* file = find(path)) {
    return sendFile(*file, ui::contentTypeFor(path), response, gzipTwin(find, path, gzip_ok));
  }
  // An unknown path gets the index with status 200, not a 404, and as HTML whatever extension was
  // asked for.
  const ui::UiFile* index = find("index.html");
  if (index != nullptr) {
    return sendFile(*index, "text/html; charset=utf-8", response, gzipTwin(find, "index.html", gzip_ok));
  }
  if (path.empty()) {
    response.status = 200;
    setCors(response);
    response.set_content("index.html no encontrado en bundle", "text/plain");
    return;
  }
  response.status = 404;
  response.body = "No encontrado";
}

namespace {

std::optional<std::string> tokenOf(const httplib::Request& request) {
  if (auto authorization = headerValue(request, "Authorization")) return tokenFromAuthorization(*authorization);
  return std::nullopt;
}

void sendReply(const ApiReply& reply, httplib::Response& response) {
  response.status = reply.status;
  setCors(response);
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.status == 304) return;  // no body, no content type
  const std::string_view reply_body = reply.text();
  response.set_content(reply_body.data(), reply_body.size(), reply.contentType);
}

}  // namespace

bool answerBeforeBody(const httplib::Request& request, std::string_view folder, MobileServerState& state,
                      httplib::Response& response) {
  const std::string_view target = request.target;
  // "/api/" itself counts as an API target, "/api" does not. Interface files need no body, so they
  // are answered here whatever the method.
  if (!(target.size() > 4 && target.starts_with("/api/"))) {
    serveInterfaceFile(target, ui::find, response, clientAcceptsGzip(request));
    return true;
  }
  auto refusal = refuseBeforeBody(request.method, withoutQuery(target), tokenOf(request), folder, state);
  if (!refusal) return false;
  sendReply(*refusal, response);
  return true;
}

void handleMobileRequest(const httplib::Request& request, std::string_view body, std::string_view folder,
                         MobileServerState& state, httplib::Response& response) {
  // Browsers send preflights without the Authorization header, so they are answered before any
  // token is looked at.
  if (request.method == "OPTIONS") {
    response.status = 204;
    setCors(response);
    return;
  }

  const std::string_view target = request.target;
  if (target.size() > 4 && target.starts_with("/api/")) {
    const std::optional<std::string> token = tokenOf(request);
    // A body that is not valid UTF-8 reaches the router as an empty one, not as an error.
    const std::string_view text = text::isValidUtf8(body) ? body : std::string_view();
    const auto if_none_match = headerValue(request, "If-None-Match");

    const auto question = target.find('?');
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    // The phone routes are tried first; an empty result passes the request to the general router,
    // which also gets the body.
    auto phone_reply =
        routePhoneRequest(request.method, withoutQuery(target), query, token, folder, state, if_none_match);
    ApiReply reply = phone_reply ? std::move(*phone_reply)
                                 : routeApiRequest(request.method, withoutQuery(target), text, token, folder, state,
                                                   if_none_match, request.remote_addr);

    // A body kept with the document's version is compressed once for it.
    if (reply.status == 200 && reply.sharedBody && reply.sharedBody->size() >= kCompressFrom) {
      // Set even when the plain body is sent, so that a cache does not hand the gzip form to a
      // client that cannot read it.
      response.set_header("Vary", "Accept-Encoding");
      if (clientAcceptsGzip(request)) {
        // Without a compressed text, control falls through to sendReply, which sets the status and
        // headers and sends the body plain.
        if (auto gzipped = gzipOnce(reply.sharedBody)) {
          response.status = reply.status;
          setCors(response);
          for (const auto& [name, value] : reply.headers) response.set_header(name, value);
          response.set_header("Content-Encoding", "gzip");
          response.set_content(gzipped->data(), gzipped->size(), reply.contentType);
          return;
        }
      }
    }
    sendReply(reply, response);
    return;
  }

  serveInterfaceFile(target, ui::find, response, clientAcceptsGzip(request));
}

}  // namespace merkabo::server
