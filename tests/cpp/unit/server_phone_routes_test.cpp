// The phone's lean routes through the HTTP layer, in memory, on a real data
// file: the catalogue without photos, a photo by its address, the newest
// movements, and replies compressed once per version.

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "server/api_phone.hpp"
#include "server/http_layer.hpp"
#include "support/api_fixture.hpp"
#include "support/gunzip.hpp"

namespace merkabo {
namespace {

using testing::ApiFixture;

// 8 bytes: the PNG signature.
constexpr const char* kPhoto = "data:image/png;base64,iVBORw0KGgo=";

// Edits the shop as text, so exact spellings reach the file. Only p1 gets a photo, which leaves
// the others to show what a product without one looks like.
std::string shopWithPhotosAndMovements() {
  std::string text = testing::smallShop();
  const std::string p1_end = R"("unit":"unidad","categoryId":"c1"})";
  // This text must match smallShop() character for character. If it no longer did, find would
  // return npos and replace would throw, so the fixture cannot silently go without its photo.
  text.replace(text.find(p1_end), p1_end.size(),
               R"("unit":"unidad","categoryId":"c1","image":")" + std::string(kPhoto) + "\"}");
  // The desktop's movements newest first, then the server's appended.
  const std::string movements =
      R"("movements":[)"
      R"({"id":"d2","productId":"p1","type":"in","qty":1,"createdAt":"2026-01-03T10:00:00.000Z"},)"
      R"({"id":"d1","productId":"p1","type":"out","qty":1,"createdAt":"2026-01-01T10:00:00.000Z"},)"
      R"({"id":"s1","productId":"p2","type":"salida","qty":1,"createdAt":"2026-01-02T10:00:00.5+00:00"},)"
      R"({"id":"s2","productId":"p2","type":"entrada","qty":1,"createdAt":"2026-01-03T08:00:00.000000001-04:00"},)"
      R"({"id":"bad","productId":"p2","type":"entrada","qty":1,"createdAt":"ayer"}])";
  // The five rows mix Z, +00:00 and -04:00 offsets, fractions of different lengths and one date
  // that cannot be read, so sorting the texts would not give the order in time.
  text.replace(text.find(R"("movements":[])"), std::string(R"("movements":[])").size(), movements);
  return text;
}

class PhoneRoutes : public ApiFixture {
 protected:
  void SetUp() override { writeDocument(shopWithPhotosAndMovements()); }

  // Fills in a GET request by hand and gives it to the HTTP layer without opening a socket. The
  // target includes the query string, and extra headers are added next to the authorization, not
  // in place of it.
  httplib::Response send(std::string target, std::vector<std::pair<std::string, std::string>> headers = {},
                         bool signed_in = true) {
    httplib::Request request;
    request.method = "GET";
    request.target = std::move(target);
    if (signed_in) {
      // Signs in on the first call that needs it and reuses the token, so several requests in a
      // test share one session.
      if (token_.empty()) token_ = signIn("admin", "admin1234");
      request.headers.emplace("Authorization", "Bearer " + token_);
    }
    for (auto& [name, value] : headers) request.headers.emplace(name, value);
    httplib::Response response;
    server::handleMobileRequest(request, "", testing::kFolder, state_, response);
    return response;
  }

  // Empty until the first signed-in send. A test that passes it to call() directly must have used
  // send() before.
  std::string token_;
};

TEST(PhoneRouteHelpers, InstantsOfStoredTimes) {
  struct Case {
    const char* text;
    // Optional because 0 is a real instant, the start of 1970, and cannot double as the sign of an
    // unreadable time.
    std::optional<std::int64_t> nanoseconds;
  };
  // A local 04:00 at -04:00 is 08:00 UTC, hence 8 × 3600 seconds. Digits after the ninth are
  // dropped, so .1234567891 gives 123,456,789. The two times of 2026-12-16 name the same instant
  // in different offsets. A missing offset, one without a colon, month 13 and a point with no
  // digits after it give no value.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.000Z", 0},
      {"1970-01-01T00:00:01.5+00:00", 1'500'000'000},
      {"1970-01-01T00:00:00.123456789+00:00", 123'456'789},
      {"1970-01-01T00:00:00.1234567891Z", 123'456'789},
      {"1970-01-01T04:00:00-04:00", 8 * 3600 * 1'000'000'000LL},
      {"2026-12-16T13:05:00.000Z", 1'797'426'300'000'000'000LL},
      {"2026-12-16T09:05:00.000-04:00", 1'797'426'300'000'000'000LL},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000'000'000LL},
      {"", std::nullopt},
      {"ayer", std::nullopt},
      {"2026-12-16", std::nullopt},
      {"2026-12-16T13:05:00", std::nullopt},
      {"2026-13-16T13:05:00Z", std::nullopt},
      {"2026-12-16T13:05:00.Z", std::nullopt},
      {"2026-12-16T13:05:00+0400", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(server::instantOf(c.text), c.nanoseconds);
  }
}

TEST(PhoneRouteHelpers, QueryValuesAndAcceptedEncodings) {
  EXPECT_EQ(server::queryValue("images=0", "images"), "0");
  EXPECT_EQ(server::queryValue("a=1&limit=50&b", "limit"), "50");
  // A name present without a value gives an empty text, whereas an absent name gives nothing.
  // Routes can thus tell "limit=" from no limit at all.
  EXPECT_EQ(server::queryValue("a=1&b", "b"), "");
  // The whole name has to match; finding "limit" inside "xlimit" is not enough.
  EXPECT_EQ(server::queryValue("xlimit=5", "limit"), std::nullopt);
  EXPECT_EQ(server::queryValue("", "limit"), std::nullopt);

  struct Case {
    const char* header;
    bool gzip;
  };
  // A weight of zero is an explicit refusal, so "gzip;q=0" must not pass just because the word
  // appears. A star accepts any encoding, and an empty header accepts none.
  const Case cases[] = {
      {"gzip", true},
      {"gzip, deflate, br, zstd", true},
      {"br;q=1.0, gzip;q=0.8", true},
      {"*", true},
      {"gzip;q=0", false},
      {"identity", false},
      {"br", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(server::acceptsGzip(c.header), c.gzip);
  }
}

TEST_F(PhoneRoutes, LeanCatalogueCarriesPhotoHashesAndIsRevalidated) {
  const auto full = send("/api/products");
  const auto lean = send("/api/products?images=0");
  ASSERT_EQ(lean.status, 200) << lean.body;
  EXPECT_NE(full.body.find(kPhoto), std::string::npos);
  EXPECT_EQ(lean.body.find("data:image"), std::string::npos);

  const json::Document body = parse(lean.body);
  const json::Value& products = *json::arrayMember(body, "products");
  // Must hold before the products are indexed below, since reading past the end of the array is
  // not a test failure but undefined behaviour.
  ASSERT_EQ(products.Size(), 3u);
  // The hash is taken over the stored data URL text, not over the decoded picture bytes. The photo
  // route has to compare against the same text.
  EXPECT_EQ(json::stringMember(products[0], "imageHash"), server::shortHash(kPhoto));
  EXPECT_EQ(server::shortHash(kPhoto).size(), 16u);
  // The key is left out altogether, not sent as null; likewise a product without a photo has no
  // imageHash.
  EXPECT_EQ(json::member(products[0], "image"), nullptr);
  EXPECT_EQ(json::member(products[1], "imageHash"), nullptr);
  EXPECT_EQ(json::stringMember(products[0], "name"), "Café Andino");
  EXPECT_EQ(json::stringMember(products[0], "sku"), "ABC-1");
  EXPECT_EQ(json::stringMember(products[0], "unit"), "unidad");
  EXPECT_EQ(json::numberMember(products[0], "price"), 12.5);
  EXPECT_EQ(json::numberMember(products[0], "stock"), 3);
  EXPECT_EQ(json::member(products[0], "cost"), nullptr);
  EXPECT_EQ(json::stringMember(*json::objectMember(body, "settings"), "businessName"), "Tienda Rosa");
  EXPECT_EQ(json::arrayMember(body, "categories")->Size(), 1u);

  const std::string tag = lean.get_header_value("ETag");
  // The two forms need different tags. With a shared one, a client holding the full catalogue
  // could be told 304 for the lean one.
  EXPECT_NE(tag, full.get_header_value("ETag"));
  EXPECT_EQ(send("/api/products?images=0", {{"If-None-Match", tag}}).status, 304);
  // A product added changes the version.
  const auto added = call("POST", "/api/products", R"({"name":"Pan","price":1})", token_);
  ASSERT_EQ(added.status, 200) << added.text();
  // The old tag no longer matches, so the client gets a complete answer with the three original
  // products and the new one.
  const auto after = send("/api/products?images=0", {{"If-None-Match", tag}});
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(json::arrayMember(parse(after.body), "products")->Size(), 4u);

  EXPECT_EQ(send("/api/products?images=0", {}, false).status, 401);
}

TEST_F(PhoneRoutes, PhotoByItsAddressIsCacheableForGood) {
  const std::string hash = server::shortHash(kPhoto);
  // Sent without signing in, unlike the catalogue: an address with the right product and hash is
  // enough to get the photo.
  const auto photo = send("/api/photos/p1/" + hash, {}, false);
  ASSERT_EQ(photo.status, 200) << photo.body;
  EXPECT_EQ(photo.body, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(photo.get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(photo.get_header_value("ETag"), "\"" + hash + "\"");
  // 31,536,000 seconds is 365 days. Caching that long works because the hash is part of the
  // address: a changed photo gets a new address and the old copy need not be checked again.
  EXPECT_EQ(photo.get_header_value("Cache-Control"), "private, max-age=31536000, immutable");
  EXPECT_EQ(send("/api/photos/p1/" + hash, {{"If-None-Match", "\"" + hash + "\""}}, false).status, 304);

  // Each address is wrong in one way: another hash, a product with no photo, an id the photo does
  // not belong to, no hash, and the right hash with one character too many, which must not match
  // as a prefix.
  const std::vector<std::string> missing = {"/api/photos/p1/0000000000000000", "/api/photos/p2/" + hash,
                                            "/api/photos/p9/" + hash, "/api/photos/p1", "/api/photos/p1/" + hash + "0"};
  for (const std::string& target : missing) {
    SCOPED_TRACE(target);
    EXPECT_EQ(send(target, {}, false).status, 404);
  }
}

TEST_F(PhoneRoutes, NewestMovementsByTimeWhateverTheirPlaceInTheFile) {
  struct Case {
    const char* target;
    std::vector<std::string> ids;
  };
  // The unreadable date sorts after the readable ones and is still returned. A limit above the
  // five stored movements returns them all. Without a limit the file's order is kept, which older
  // callers of the route can be checked against.
  const Case cases[] = {
      // s2 is 12:00 UTC, d2 10:00, s1 the day before, d1 two days before.
      {"/api/movements?limit=2", {"s2", "d2"}},
      {"/api/movements?limit=50", {"s2", "d2", "s1", "d1", "bad"}},
      {"/api/movements?limit=4000", {"s2", "d2", "s1", "d1", "bad"}},
      {"/api/movements", {"d2", "d1", "s1", "s2", "bad"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = send(c.target);
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> ids;
    for (const json::Value& m : json::arrayMember(parse(reply.body), "movements")->GetArray()) {
      ids.emplace_back(*json::stringMember(m, "id"));
    }
    EXPECT_EQ(ids, c.ids);
  }
  // A limit that is present but not a positive number is an error. It must not fall back to the
  // unlimited list, not even when its value is empty.
  for (const char* target :
       {"/api/movements?limit=0", "/api/movements?limit=-1", "/api/movements?limit=abc", "/api/movements?limit="}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(send(target).status, 400);
  }
  EXPECT_EQ(send("/api/movements?limit=5", {}, false).status, 401);
}

TEST_F(PhoneRoutes, ReadingRepliesAreCompressedOncePerVersion) {
  // Enough products for a reply worth compressing.
  std::string text = shopWithPhotosAndMovements();
  std::string many;
  for (int i = 0; i < 60; ++i)
    many += R"({"id":"x)" + std::to_string(i) + R"(","name":"Producto de prueba","price":1,"stock":1},)";
  // Each added product ends in a comma and goes in just before p1, so the list stays valid JSON
  // with p1 following the sixty.
  text.insert(text.find(R"({"id":"p1")"), many);
  writeDocument(text);

  const auto plain = send("/api/products");
  const auto packed = send("/api/products", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_EQ(packed.status, 200);
  EXPECT_EQ(packed.get_header_value("Content-Encoding"), "gzip");
  // Tells caches that the answer depends on the request's Accept-Encoding, so a compressed copy is
  // not given to a client that cannot unpack it.
  EXPECT_EQ(packed.get_header_value("Vary"), "Accept-Encoding");
  EXPECT_FALSE(plain.has_header("Content-Encoding"));
  EXPECT_LT(packed.body.size(), plain.body.size());
  // Unpacking must restore the plain answer byte for byte; the smaller size alone would not show
  // that.
  EXPECT_EQ(testing::gunzip(packed.body), plain.body);

  // The same version's body is compressed once.
  auto body = std::make_shared<const std::string>(plain.body);
  const auto first = server::gzipOnce(body);
  ASSERT_NE(first, nullptr);
  // Compares pointers, not contents: the same body object must return the very same compressed
  // result.
  EXPECT_EQ(server::gzipOnce(body), first);
  // Equal text in a different string object is compressed separately, so callers must pass on the
  // same shared body to benefit. The first result is still held here, so its address cannot be
  // reused by chance.
  EXPECT_NE(server::gzipOnce(std::make_shared<const std::string>(plain.body)), first);

  // Errors and small replies are sent as they are.
  const auto refused = send("/api/products", {{"Accept-Encoding", "gzip"}}, false);
  EXPECT_EQ(refused.status, 401);
  // The 401 stays uncompressed although the request offered gzip.
  EXPECT_FALSE(refused.has_header("Content-Encoding"));
}

TEST(InterfaceFiles, GzipTwinIsSentToClientsThatAcceptIt) {
  const ui::UiFile js{"assets/app.js", "console.log(1)"};
  const ui::UiFile twin{"assets/app.js.gz", "GZ"};
  const ui::UiFile index{"index.html", "<html>"};
  // Paths are looked up without the leading slash of the request, and a null pointer means there
  // is no such file. The lambda refers to the files above, which must outlive it.
  const server::UiLookup find = [&](std::string_view path) -> const ui::UiFile* {
    if (path == js.path) return &js;
    if (path == twin.path) return &twin;
    if (path == index.path) return &index;
    return nullptr;
  };
  struct Case {
    const char* target;
    bool gzip_ok;
    const char* body;
    const char* encoding;
  };
  // "/inventario" matches none of the files and is answered with index.html. That file has no
  // twin, so it goes out plain even to a client that takes gzip.
  const Case cases[] = {
      {"/assets/app.js", true, "GZ", "gzip"},
      {"/assets/app.js", false, "console.log(1)", ""},
      {"/inventario", true, "<html>", ""},  // no twin for index.html here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.gzip_ok ? " gzip" : ""));
    httplib::Response response;
    server::serveInterfaceFile(c.target, find, response, c.gzip_ok);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    // An absent header reads as an empty text, so "" in the table means that no encoding was
    // announced.
    EXPECT_EQ(response.get_header_value("Content-Encoding"), c.encoding);
  }
}

}  // namespace
}  // namespace merkabo
