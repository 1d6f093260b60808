/*
 * Builds JSON shop data with sign-in accounts and gives tests a fixture that passes requests
 * straight to the API router. The fixture's constructor does not write the shop, so a test first
 * passes smallShop(), or its own text, to writeDocument. It can then take a token from signIn and
 * hand it to call, which runs the router against the shared state_. Results can be checked from
 * both sides: the reply itself, or the bytes that fileText and document read back from data.json.
 */
#pragma once
// A small shop on a temporary folder and the server state that serves it,
// for tests that call the router directly (no sockets).

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "server/api_router.hpp"
#include "server/mobile_server.hpp"
#include "storage/data_file_store.hpp"
#include "support/temp_folder.hpp"

namespace merkabo::testing {

// The store, the server state, each routed request and dataJson all use this one name, so they
// have to agree on it to reach the same data.json.
inline constexpr const char* kFolder = "Merkabo VIZ Rari";

// Gives 64 lowercase hex digits, two for each of the 32 digest bytes.
inline std::string sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first: 0xA7 gives 'a' from the shift, then '7' from the mask.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

// A user record with the desktop's salted hash of the password.
inline std::string userRecord(std::string_view id, std::string_view username, std::string_view password,
                              std::optional<std::string_view> role_id, std::string_view name = "Nombre") {
  // A fixed salt makes the record the same on every run. The hash covers the salt, a colon and the
  // password, in that order.
  const std::string salt = "0123456789abcdef0123456789abcdef";
  std::string out = "{\"id\":" + json::quote(id) + ",\"username\":" + json::quote(username) +
                    ",\"name\":" + json::quote(name) + ",\"salt\":\"" + salt + "\",\"hash\":\"" +
                    sha256Hex(salt + ":" + std::string(password)) + "\"";
  // Without a role the key is left out altogether, not written as null.
  if (role_id) out += ",\"roleId\":" + json::quote(*role_id);
  return out + "}";
}

// Three products (p1 stock 3, p2 stock 10, p3 stock 2.5), one closed and one
// open cash session, and accounts of every kind of permission.
inline std::string smallShop() {
  // Several entries are irregular on purpose of coverage: p2 has no category, p3 also lacks sku,
  // minStock and unit, u-norole has no roleId, and u-ghost names a role that is not in the list.
  // The id role-almacen appears twice, the second time with a number among its permissions, so
  // changing or reordering the roles can change what u-alm exercises.
  return std::string(
             R"({"products":[)"
             R"({"id":"p1","name":"Café Andino","sku":"ABC-1","price":12.5,"cost":8,"stock":3,"minStock":1,"unit":"unidad","categoryId":"c1"},)"
             R"({"id":"p2","name":"Arroz 1 kg","sku":"7790001","price":9.99,"cost":6.1,"stock":10,"minStock":2,"unit":"kg"},)"
             R"({"id":"p3","name":"Leche","price":5,"cost":3.333,"stock":2.5}],)"
             R"("categories":[{"id":"c1","name":"Bebidas","createdAt":"2026-01-01T00:00:00.000Z"}],)"
             R"("movements":[],"sales":[],)"
             R"("cashSessions":[{"id":"cs0","openedAt":"2026-01-01T08:00:00.000Z","closedAt":"2026-01-01T20:00:00.000Z","openingAmount":50},)"
             R"({"id":"cs1","openedAt":"2026-01-02T08:00:00.000Z","closedAt":null,"openingAmount":100,"cashSales":10.5}],)"
             R"("settings":{"businessName":"Tienda Rosa","currency":"$b"},)"
             R"("suppliers":[],"quotes":[],"users":[)") +
         userRecord("u-admin", "Admin", "admin1234", "role-admin", "Administrador") + "," +
         userRecord("u-vend", "vendedor", "vende1234", "role-vendedor", "Vendedor Uno") + "," +
         userRecord("u-alm", "almacen", "alma1234", "role-almacen") + "," +
         userRecord("u-norole", "sinrol", "sinrol1234", std::nullopt) + "," +
         userRecord("u-ghost", "fantasma", "fantasma1234", "role-ninguno") +
         R"(],"roles":[)"
         R"({"id":"role-admin","name":"Administrador","permissions":["panel","venta","productos","inventario","caja","reportes","catalogo","configuracion","usuarios"],"builtin":true},)"
         R"({"id":"role-vendedor","name":"Vendedor","permissions":["panel","venta","productos","caja","catalogo"],"builtin":true},)"
         R"({"id":"role-almacen","name":"Almacén","permissions":["inventario"]},)"
         R"({"id":"role-almacen","name":"Almacén bis","permissions":["inventario",7,"reportes"]}]})";
}

class ApiFixture : public ::testing::Test {
 protected:
  // The callback always answers with the same address, so replies do not depend on the network of
  // the machine running the tests.
  ApiFixture()
      : store_(temp_.path()), state_(store_, kFolder, [] { return std::optional<std::string>("192.168.1.50"); }) {}

  std::filesystem::path dataJson() const { return temp_.path() / kFolder / "data.json"; }

  // data.json holds exactly these bytes afterwards, under the store's lock;
  // also bytes that are not UTF-8 (a file damaged outside the program), which
  // the desktop's write refuses.
  void writeDocument(const std::string& text) {
    auto written = store_.withLock(kFolder, storage::LockMode::Exclusive, [&](const std::filesystem::path& data_json) {
      return storage::replaceFileAtomically(data_json, text);
    });
    // ASSERT_TRUE returns from this method only, which is why it must be void; the calling test
    // carries on after a failure.
    ASSERT_TRUE(written.ok()) << written.error();
  }

  std::string fileText() const { return readFile(dataJson()); }

  json::Document document() const {
    auto parsed = json::parse(fileText());
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    // After a parse failure, already recorded above, the caller gets a default Document, which is
    // a JSON null, so check the type before reading members.
    return parsed ? std::move(*parsed) : json::Document();
  }

  // Leaving out token or if_none_match passes an empty optional, which is distinct from passing an
  // empty string.
  server::ApiReply call(std::string_view method, std::string_view path, std::string_view body = "",
                        const std::optional<std::string>& token = std::nullopt,
                        const std::optional<std::string>& if_none_match = std::nullopt) {
    return server::routeApiRequest(method, path, body, token, kFolder, state_, if_none_match);
  }

  // Signs in and returns the token (fails the test otherwise).
  std::string signIn(std::string_view username, std::string_view password) {
    const auto reply = call("POST", "/api/auth/login",
                            "{\"username\":" + json::quote(username) + ",\"password\":" + json::quote(password) + "}");
    // EXPECT_EQ records a refusal without stopping, so the code below still runs and returns ""
    // when the reply has no token.
    EXPECT_EQ(reply.status, 200) << reply.text();
    auto parsed = json::parse(reply.text());
    if (!parsed || !json::stringMember(*parsed, "token")) return "";
    return std::string(*json::stringMember(*parsed, "token"));
  }

  static json::Document parse(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed ? std::move(*parsed) : json::Document();
  }

  // The bracketed fallbacks let a comparison with an expected message fail with readable text
  // instead of ending on a missing value.
  static std::string errorOf(const server::ApiReply& reply) {
    auto parsed = json::parse(reply.text());
    if (!parsed) return "<no JSON: " + std::string(reply.text()) + ">";
    return std::string(json::stringMember(*parsed, "error").value_or("<no error key>"));
  }

  // Members are built in this order: store_ needs the path of temp_, and state_ needs store_.
  // Destruction runs in reverse, so the folder object outlives both.
  TempFolder temp_;
  storage::DataFileStore store_;
  server::MobileServerState state_;
};

}  // namespace merkabo::testing
