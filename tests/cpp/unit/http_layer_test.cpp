// The HTTP layer on requests made in memory: preflights, the API's token and
// body handling, and the interface files with their fallbacks.

#include "server/http_layer.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <string>

#include "support/api_fixture.hpp"

namespace merkabo {
namespace {

using testing::ApiFixture;

// What hasCors looks for. The preflight test also compares the number of headers with the size of
// this map, so an entry added here must be sent by the server as well.
const std::map<std::string, std::string> kCors = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
    {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
};

class HttpLayer : public ApiFixture {
 protected:
  void SetUp() override { writeDocument(testing::smallShop()); }

  // Passes the request straight to the handler, with no socket or HTTP parser between. All sends
  // of a test share state_, and the target goes in with its query still attached.
  httplib::Response send(std::string method, std::string target, std::string body = "",
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
    httplib::Request request;
    request.method = std::move(method);
    request.target = std::move(target);
    // The header container allows repeated names, so emplace adds a second value instead of
    // replacing the first. The token test needs that for its case with two Authorization headers.
    for (auto& [name, value] : headers) request.headers.emplace(name, value);
    httplib::Response response;
    server::handleMobileRequest(request, body, testing::kFolder, state_, response);
    return response;
  }

  static bool hasCors(const httplib::Response& response) {
    for (const auto& [name, value] : kCors) {
      // A missing header reads as an empty string, which equals none of the expected values.
      // Further headers are not noticed here.
      if (response.get_header_value(name.c_str()) != value) return false;
    }
    return true;
  }

  // Searches by folder and ending, so the tests do not depend on the exact name of the built
  // script. Null when there is no such file, which callers have to check.
  const ui::UiFile* mainScript() {
    for (const ui::UiFile& file : ui::files()) {
      if (file.path.starts_with("assets/") && file.path.ends_with(".js")) return &file;
    }
    return nullptr;
  }
};

TEST_F(HttpLayer, PreflightAnywhereGetsExactlyTheCorsHeaders) {
  // Existing routes, unknown ones, missing files and "*" must all be answered alike. The useless
  // token and the body are sent to show that neither has a say in a preflight.
  for (const char* target : {"/", "/api/products", "/api/nada?x=1", "/assets/nada.js", "*"}) {
    SCOPED_TRACE(target);
    const httplib::Response response = send("OPTIONS", target, "{}", {{"Authorization", "Bearer nada"}});
    EXPECT_EQ(response.status, 204);
    EXPECT_TRUE(response.body.empty());
    // Together with hasCors this proves the exact set: the three expected headers are there and
    // there is no room for a fourth.
    EXPECT_EQ(response.headers.size(), kCors.size());
    EXPECT_TRUE(hasCors(response));
  }
}

TEST_F(HttpLayer, ApiRepliesCarryTheirStatusJsonAndCors) {
  // The status is readable without a token, whereas the products below are refused without one.
  // The query must not keep the route from being found.
  const httplib::Response status = send("GET", "/api/status?cache=1");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.get_header_value("Content-Type"), "application/json");
  EXPECT_TRUE(hasCors(status));
  EXPECT_EQ(status.body, R"({"businessName":"Tienda Rosa","currency":"$b","ok":true,"status":"online"})");

  const httplib::Response refused = send("GET", "/api/products");
  EXPECT_EQ(refused.status, 401);
  EXPECT_TRUE(hasCors(refused));
  EXPECT_EQ(refused.get_header_value("Content-Type"), "application/json");
}

TEST_F(HttpLayer, TokenComesFromTheFirstAuthorizationHeaderAndOnlyACapitalBearerIsRemoved) {
  const std::string token = signIn("admin", "admin1234");
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // Header names match in any letter case, but the scheme does not: "bearer" and "Token" stay part
  // of the value, which then matches no session. A token without a scheme is accepted, and spaces
  // around it are dropped. In the last case the second header holds a good token and the reply is
  // still 401, because the first one decides.
  const Case cases[] = {
      {{{"Authorization", "Bearer " + token}}, 200},
      {{{"authorization", "Bearer " + token}}, 200},
      {{{"AUTHORIZATION", "Bearer   " + token + "  "}}, 200},
      {{{"Authorization", token}}, 200},
      {{{"Authorization", "bearer " + token}}, 401},
      {{{"Authorization", "Bearer"}}, 401},
      {{{"Authorization", "Token " + token}}, 401},
      {{{"X-Token", token}}, 401},
      {{{"Authorization", "Bearer nada"}, {"Authorization", "Bearer " + token}}, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.front().first + ": " + c.headers.front().second);
    EXPECT_EQ(send("GET", "/api/products", "", c.headers).status, c.status);
  }
  // The query is not part of the route.
  EXPECT_EQ(send("GET", "/api/products?x=1&y=/", "", {{"Authorization", "Bearer " + token}}).status, 200);
  // The prefix is "Bearer" with its space, and it has to be removed before the trimming. Trimmed
  // first, "Bearer " would become "Bearer", which no longer has the prefix, and the result would
  // be that word instead of an empty token.
  EXPECT_EQ(server::tokenFromAuthorization("Bearer "), "");
  EXPECT_EQ(server::tokenFromAuthorization("Bearer"), "Bearer");
  EXPECT_EQ(server::tokenFromAuthorization(" abc "), "abc");
}

TEST_F(HttpLayer, BodyThatIsNotUtf8CountsAsEmpty) {
  // The byte 0xFF never occurs in UTF-8. Everything else in the body is well-formed JSON, so the
  // format error shows that the whole body was dropped and not just the bad byte replaced.
  const httplib::Response response =
      send("POST", "/api/auth/login", "{\"username\":\"admin\xFF\",\"password\":\"admin1234\"}");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, R"({"error":"Formato JSON inválido"})");
}

TEST_F(HttpLayer, ConditionalCatalogueReadsAnswer304WithoutABody) {
  const std::string token = signIn("admin", "admin1234");
  const httplib::Response first = send("GET", "/api/products", "", {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(first.status, 200);
  // Sent back below exactly as received, quotes included. The "private, no-cache" checked next
  // lets a client keep its copy but makes it ask before each use, which is when the tag comes into
  // play.
  const std::string tag = first.get_header_value("ETag");
  EXPECT_EQ(first.get_header_value("Cache-Control"), "private, no-cache");
  const httplib::Response again =
      send("GET", "/api/products", "", {{"Authorization", "Bearer " + token}, {"If-None-Match", tag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  // With no body there is no type to name, but the tag and the CORS headers must still be there.
  EXPECT_FALSE(again.has_header("Content-Type"));
  EXPECT_EQ(again.get_header_value("ETag"), tag);
  EXPECT_TRUE(hasCors(again));
}

TEST_F(HttpLayer, InterfaceFilesAndTheirFallbacks) {
  const ui::UiFile* index = ui::find("index.html");
  const ui::UiFile* script = mainScript();
  // Both pointers are dereferenced below, so the test has to stop here if either file is absent.
  ASSERT_NE(index, nullptr);
  ASSERT_NE(script, nullptr);
  const std::string script_path = "/" + std::string(script->path);
  struct Case {
    const char* method;
    std::string target;
    const ui::UiFile* file;
    const char* type;
  };
  // A path that names no file gets index.html with status 200, even under assets/ and for a POST.
  // The API begins at "/api/" with the closing slash, so "/api" and "/apix" are interface paths
  // too. A doubled leading slash and a query do not change which file is found.
  const Case cases[] = {
      {"GET", "/", index, "text/html; charset=utf-8"},
      {"GET", "/index.html", index, "text/html; charset=utf-8"},
      {"GET", "//index.html", index, "text/html; charset=utf-8"},
      {"GET", "/INDEX.HTML", index, "text/html; charset=utf-8"},
      {"GET", "/ventas", index, "text/html; charset=utf-8"},
      {"GET", "/assets/nada-123.js", index, "text/html; charset=utf-8"},
      {"GET", "/apix", index, "text/html; charset=utf-8"},
      {"GET", "/api", index, "text/html; charset=utf-8"},
      {"POST", "/ventas", index, "text/html; charset=utf-8"},
      {"GET", script_path, script, "application/javascript; charset=utf-8"},
      {"GET", script_path + "?v=2", script, "application/javascript; charset=utf-8"},
      {"HEAD", script_path, script, "application/javascript; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const httplib::Response response = send(c.method, c.target);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.get_header_value("Content-Type"), c.type);
    EXPECT_TRUE(hasCors(response));
    // This holds for HEAD too: at this layer the response carries the full bytes, just as for GET.
    EXPECT_EQ(response.body, c.file->bytes);
  }
  // A backslash in the name is a slash.
  std::string backslashed = script_path;
  // The search starts at 1 to pass over the leading slash and finds the one after "assets", which
  // is there because mainScript only returns files from that folder.
  backslashed[backslashed.find('/', 1)] = '\\';
  EXPECT_EQ(send("GET", backslashed).body, script->bytes);
  // Built assets never change under their name; index.html must be revalidated.
  EXPECT_EQ(send("GET", script_path).get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  // The fallback takes the caching of index.html, not that of the name asked for. Otherwise a
  // browser could keep the page for a year (31536000 seconds) in place of a script.
  EXPECT_EQ(send("GET", "/assets/nada-123.js").get_header_value("Cache-Control"), "no-cache");
}

TEST_F(HttpLayer, WithoutIndexHtmlTheRootAndMissingFilesSayWhatIsMissing) {
  static const std::string kCss = "body{}";
  // A lookup that knows a single file stands in for the bundle, which makes a missing index.html
  // possible. The file is static because its address is returned, and kCss is static so that the
  // lambda can use it without a capture.
  const server::UiLookup only_css = [](std::string_view path) -> const ui::UiFile* {
    static const ui::UiFile file{"a.htm", kCss};
    return path == "a.htm" ? &file : nullptr;
  };
  httplib::Response root;
  server::serveInterfaceFile("/", only_css, root);
  // The root explains the lack in plain text and still answers 200, with the CORS headers. Any
  // other missing path, as checked next, gets a 404 without a single header.
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, "index.html no encontrado en bundle");
  EXPECT_EQ(root.get_header_value("Content-Type"), "text/plain");
  EXPECT_TRUE(hasCors(root));

  httplib::Response missing;
  server::serveInterfaceFile("/ventas", only_css, missing);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "No encontrado");
  EXPECT_TRUE(missing.headers.empty());

  httplib::Response htm;
  server::serveInterfaceFile("/a.htm", only_css, htm);
  EXPECT_EQ(htm.get_header_value("Content-Type"), "application/octet-stream");
}

TEST(ContentTypes, ChosenFromTheEndingCaseSensitively) {
  // The dot belongs to the ending, so "js" alone is unknown, as are "a.htm" and the capitals of
  // "A.PNG". Whatever is unknown, the empty path included, gets the general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a.js", "application/javascript; charset=utf-8"},
      {"a.mjs", "application/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.json", "application/json"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.webp", "image/webp"},
      {"a.svg", "image/svg+xml"},
      {"a.ico", "image/x-icon"},
      {"a.ttf", "font/ttf"},
      {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},
      {"a.wasm", "application/wasm"},
      {"a.htm", "application/octet-stream"},
      {"A.PNG", "application/octet-stream"},
      {"js", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(ui::contentTypeFor(path), type) << path;
}

}  // namespace
}  // namespace merkabo
