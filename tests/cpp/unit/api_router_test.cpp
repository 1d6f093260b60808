// The phone API through routeApiRequest, on a real data file in a temporary
// folder: the route table, sign-in, every refusal with its status and text,
// the records the server writes, retries and conditional reads.

#include "server/api_router.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "common/text.hpp"
#include "server/records.hpp"
#include "storage/data_file_store.hpp"
#include "support/api_fixture.hpp"

namespace merkabo {
namespace {

using server::ApiReply;
using testing::ApiFixture;
using testing::smallShop;

// Times are checked by shape alone: seconds, then no fraction or one of exactly 3, 6 or 9 digits,
// then the offset written as +00:00. A text ending in Z, like the 2026-01-01T00:00:00.000Z that
// the sample shop's category carries, does not match, so a stored sample time cannot pass for one
// the server has just written. The calendar is not checked: a month 13 would match.
const std::regex kTimestamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

// The type is tested first because a text view makes sense only for a string. regex_match must
// cover the whole text, so anything before or after the time fails it.
bool isTimestamp(const json::Value& value) {
  return value.IsString() && std::regex_match(std::string(json::view(value)), kTimestamp);
}

// An id is the prefix followed by exactly 19 digits and nothing more. The prefix is pasted into
// the pattern unescaped, so pass only texts without special regex characters, as "prod-", "mov-",
// "cat-" and "sale-" are.
bool isId(const json::Value& value, const std::string& prefix) {
  return value.IsString() && std::regex_match(std::string(json::view(value)), std::regex(prefix + R"(\d{19})"));
}

// Writing both sides with sorted keys turns a comparison of JSON values into a comparison of texts
// that ignores the order of the members. It also keeps apart what a looser comparison might merge,
// such as null, 0 and "0". The result is dereferenced without a check, so the value must be one
// that can be written.
std::string sorted(const json::Value& value) {
  return *json::toString(value, json::KeyOrder::Sorted);
}

// Fixture for the tests below. Googletest builds a new object for each test, and SetUp writes the
// same sample shop first, so stocks, cash totals and record counts start from known numbers. A
// test that needs other data overwrites the document itself, and must then keep the signed-in user
// and role in it, or its tokens stop working.
class Api : public ApiFixture {
 protected:
  void SetUp() override { writeDocument(smallShop()); }

  // Signs in anew at each call, so two calls give two sessions with different tokens; the sign-out
  // and expiry tests rely on that.
  std::string admin() { return signIn("admin", "admin1234"); }

  // Returns a reference into the given document, so the document must outlive its use: keep it in
  // a variable, or finish with it in the same full expression. The document must have a products
  // array, which is dereferenced unchecked.
  const json::Value& product(const json::Document& doc, std::string_view id) {
    for (const json::Value& p : (*json::arrayMember(doc, "products")).GetArray()) {
      if (json::stringMember(p, "id") == id) return p;
    }
    // An id that is not found yields a shared null value, static so that the returned reference
    // stays valid after the function ends.
    static const json::Value none;
    return none;
  }

  // Fetches the document anew at each call, so the number is the one stored now and not one
  // remembered from before a request. The local variable keeps the document alive while the
  // product inside it is read.
  double stockOf(std::string_view id) {
    const json::Document doc = document();
    return *json::numberMember(product(doc, id), "stock");
  }
};

// --- Routing ---------------------------------------------------------------

TEST_F(Api, RouteTableSessionsComeBeforePathsAndMethodsAreExact) {
  // The table pairs requests with and without a token to show the order of the checks: the session
  // comes first, and only then the path. So an unknown path answers 401 to a stranger and 404 to a
  // signed-in user.
  const std::string token = admin();
  struct Case {
    const char* method;
    const char* path;
    bool with_token;
    int status;
    const char* error;  // null: a success
  };
  const char* unauthorized = "Sesión expirada o no autorizada. Inicie sesión nuevamente.";
  // GET /api/status is the one row that succeeds without a token; POST on that same path already
  // asks for a session. The login path read with GET is refused as well, so being open belongs to
  // method and path together. A trailing slash, capital letters, PUT and HEAD each give 404,
  // because nothing is normalised before matching.
  const Case cases[] = {
      {"GET", "/api/status", false, 200, nullptr},
      {"GET", "/api/status", true, 200, nullptr},
      {"POST", "/api/status", true, 404, "Ruta no encontrada"},
      {"POST", "/api/status", false, 401, unauthorized},
      {"GET", "/api/nada", false, 401, unauthorized},
      {"GET", "/api/nada", true, 404, "Ruta no encontrada"},
      {"GET", "/api/auth/login", false, 401, unauthorized},
      {"GET", "/api/auth/login", true, 404, "Ruta no encontrada"},
      {"POST", "/api/auth/logout", false, 401, unauthorized},
      {"GET", "/api/products", false, 401, unauthorized},
      {"GET", "/api/products", true, 200, nullptr},
      {"GET", "/api/products/", true, 404, "Ruta no encontrada"},
      {"GET", "/API/products", true, 404, "Ruta no encontrada"},
      {"PUT", "/api/products", true, 404, "Ruta no encontrada"},
      {"HEAD", "/api/products", true, 404, "Ruta no encontrada"},
      {"GET", "/api/movements", false, 401, unauthorized},
      {"GET", "/api/movements", true, 200, nullptr},
      {"DELETE", "/api/movements", true, 404, "Ruta no encontrada"},
      {"GET", "/api/sales", true, 404, "Ruta no encontrada"},
      {"POST", "/api/sales", false, 401, unauthorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.with_token ? " with token" : ""));
    // The token is wrapped in an optional so that both branches of the conditional have a common
    // type; nullopt stands for a request that carries no token, which differs from the empty token
    // tried further down.
    const ApiReply reply = call(c.method, c.path, "", c.with_token ? std::optional(token) : std::nullopt);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.contentType, "application/json");
    if (c.error != nullptr) {
      // Compares the whole reply, not just the message, so an extra member or a space in the JSON
      // would show up here.
      EXPECT_EQ(reply.text(), R"({"error":)" + json::quote(c.error) + "}");
    }
  }
  // Unknown, empty and almost-right tokens.
  for (const std::string& bad : {std::string(), std::string("x"), token + "0", token.substr(1)}) {
    // One character too many and one too few must both fail: a token has to match in full, not by
    // its beginning or its end.
    EXPECT_EQ(call("GET", "/api/products", "", bad).status, 401) << bad;
  }
}

TEST_F(Api, PermissionIsTestedBeforeTheBodyIsParsed) {
  // All three sign-ins come before the file text is remembered below, so the final comparison
  // covers just the refused requests.
  const std::string ghost = signIn("fantasma", "fantasma1234");  // a role id that names no role
  const std::string seller = signIn("vendedor", "vende1234");
  const std::string store = signIn("almacen", "alma1234");
  // The rows point at the token strings above instead of copying them, so those strings must stay
  // alive and unchanged while the table is in use.
  struct Case {
    const std::string* token;
    const char* path;
    const char* error;
  };
  // The user without any role is refused on all three routes; the seller lacks the inventory
  // permission and the store keeper the sales permission. Each route has its own text, so a check
  // wired to the wrong route would be noticed.
  const Case cases[] = {
      {&ghost, "/api/products", "No tienes permiso para agregar productos."},
      {&ghost, "/api/movements", "No tienes permiso para modificar inventario."},
      {&ghost, "/api/sales", "No tienes permiso para registrar ventas."},
      {&seller, "/api/movements", "No tienes permiso para modificar inventario."},
      {&store, "/api/sales", "No tienes permiso para registrar ventas."},
  };
  const std::string before = fileText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The first body is not JSON: a 403 where a parse error would give 400 proves that the
    // permission was tested first. The second is well-formed JSON, so the refusal does not depend
    // on a broken body either.
    for (const char* body : {"no es JSON", R"({"items":[{"productId":"p1","qty":1}]})"}) {
      const ApiReply reply = call("POST", c.path, body, *c.token);
      EXPECT_EQ(reply.status, 403);
      EXPECT_EQ(errorOf(reply), c.error);
    }
  }
  // Reading needs only a session.
  EXPECT_EQ(call("GET", "/api/products", "", ghost).status, 200);
  // Neither the refusals nor the successful read may have written to the data file.
  EXPECT_EQ(fileText(), before);
}

// Found by fuzzing: a note of bytes that are not UTF-8 was stored, and the
// next read of the data file refused it, which locks the shop out of its data.
TEST_F(Api, ABodyThatIsNotUtf8IsRefusedAndNeverReachesTheFile) {
  const std::string token = admin();
  // The byte 0xFF cannot occur anywhere in UTF-8. The x that follows ends the last hex escape,
  // since it is no hex digit, and adds one ordinary character.
  const std::string bad = "\xff\xff\xff\xffx";
  // Apart from the bad bytes, these are plausible requests for products that exist or can be
  // created. The bytes are spliced between raw string pieces because a raw string would keep an
  // escape such as \xff as four plain characters.
  const std::pair<const char*, std::string> cases[] = {
      {"/api/movements", R"({"productId":"p1","type":"ajuste","qty":2.5,"note":")" + bad + R"("})"},
      {"/api/products", R"({"name":")" + bad + R"(","price":1,"stock":1})"},
      {"/api/sales", R"({"items":[{"productId":"p1","qty":1}],"payment":"efectivo","note":")" + bad + R"("})"},
  };
  const std::string before = fileText();
  for (const auto& [path, body] : cases) {
    SCOPED_TRACE(path);
    // Asks only for status 400 and some text, leaving the wording open. The file is compared
    // inside the loop, so the trace names the route that wrote to it.
    const ApiReply reply = call("POST", path, body, token);
    EXPECT_EQ(reply.status, 400);
    EXPECT_FALSE(errorOf(reply).empty());
    EXPECT_EQ(fileText(), before);
  }
  EXPECT_TRUE(text::isValidUtf8(fileText()));
}

// --- Sign-in and sessions ----------------------------------------------------

TEST_F(Api, SignInRefusals) {
  struct Case {
    std::string body;
    int status;
    const char* error;
  };
  // Bodies without a usable name and password give 400, and that includes valid JSON of the wrong
  // kind, such as a list or a numeric name. Wrong credentials give 401, with the same text for an
  // unknown name as for a wrong password. The password is compared exactly as sent: a trailing
  // space or other capitals make it wrong, although the name is trimmed and compared without
  // regard to case.
  const Case cases[] = {
      {"", 400, "Formato JSON inválido"},
      {"{", 400, "Formato JSON inválido"},
      {R"({"username":"admin"})", 400, "Debe ingresar usuario y contraseña"},
      {R"({"username":"   ","password":"admin1234"})", 400, "Debe ingresar usuario y contraseña"},
      {R"({"username":"admin","password":""})", 400, "Debe ingresar usuario y contraseña"},
      {R"({"username":7,"password":"admin1234"})", 400, "Debe ingresar usuario y contraseña"},
      {R"([1,2])", 400, "Debe ingresar usuario y contraseña"},
      {R"({"username":"admin","password":"admin1234 "})", 401, "Usuario o contraseña incorrectos"},
      {R"({"username":"admin","password":"ADMIN1234"})", 401, "Usuario o contraseña incorrectos"},
      {R"({"username":"nadie","password":"admin1234"})", 401, "Usuario o contraseña incorrectos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ApiReply reply = call("POST", "/api/auth/login", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(errorOf(reply), c.error);
  }
  // Not one of the refused attempts may have left a session behind.
  EXPECT_EQ(state_.sessions().size(), 0U);
}

TEST_F(Api, SignInTrimsAndLowerCasesTheNameAndAnswersTheStoredUser) {
  // The name is sent with spaces and in capitals, yet the reply carries "Admin" as the document
  // spells it: the normalised form serves for the search and is not echoed.
  const ApiReply reply = call("POST", "/api/auth/login", R"({"username":"  ADMIN ","password":"admin1234"})");
  ASSERT_EQ(reply.status, 200) << reply.text();
  const json::Document body = parse(reply.text());
  const std::string token(*json::stringMember(body, "token"));
  // A token is 64 lower-case hex digits, which is room for 32 bytes.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
  // The full text is compared so that nothing else from the user's record can slip into the reply,
  // such as the salt or the hash. The permissions keep the order in which the role lists them.
  EXPECT_EQ(
      reply.text(),
      R"({"token":")" + token +
          R"(","user":{"id":"u-admin","name":"Administrador","permissions":["panel","venta","productos","inventario","caja","reportes","catalogo","configuracion","usuarios"],"roleId":"role-admin","username":"Admin"}})");
}

TEST_F(Api, PermissionsComeFromEveryRoleOfTheUsersRoleId) {
  struct Case {
    const char* user;
    const char* password;
    const char* role;
    const char* permissions;
  };
  // The second row names a role that no record has: the sign-in still succeeds, with an empty
  // permission list, and it is the other routes that refuse such a user later.
  const Case cases[] = {
      {"sinrol", "sinrol1234", "role-vendedor", R"(["panel","venta","productos","caja","catalogo"])"},
      {"fantasma", "fantasma1234", "role-ninguno", "[]"},
      // Two roles with that id: both lists, duplicates kept, non-texts left out.
      {"almacen", "alma1234", "role-almacen", R"(["inventario","inventario","reportes"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const ApiReply reply = call("POST", "/api/auth/login",
                                std::string(R"({"username":")") + c.user + R"(","password":")" + c.password + "\"}");
    ASSERT_EQ(reply.status, 200);
    const json::Document body = parse(reply.text());
    const json::Value& user = *json::objectMember(body, "user");
    // The role id is answered as well, even when no role has it, so the two expectations together
    // tell an unknown role from a role without permissions.
    EXPECT_EQ(json::stringMember(user, "roleId"), c.role);
    EXPECT_EQ(sorted(*json::member(user, "permissions")), c.permissions);
  }
}

TEST_F(Api, FirstAccountWhosePasswordMatchesWinsAndMissingFieldsAreNull) {
  // Three accounts share one name once case is ignored and differ in their passwords. The third
  // has no id, no name and no role id, so it shows what the reply puts in place of missing fields.
  writeDocument(R"({"users":[)" + testing::userRecord("a1", "ana", "uno", "r") + "," +
                testing::userRecord("a2", "ANA", "dos", "r") + R"(,{"username":"ana","salt":"","hash":")" +
                testing::sha256Hex(":tres") + R"("}],"roles":[{"id":"r","permissions":["venta"]}]})");
  // The password "dos" belongs to the second account: the first has the same name but fails on the
  // password, and the search has to go on instead of stopping there. The parsed temporaries live
  // until the end of the whole expression, so reading into them here is valid.
  EXPECT_EQ(json::stringMember(
                *json::objectMember(
                    parse(call("POST", "/api/auth/login", R"({"username":"Ana","password":"dos"})").text()), "user"),
                "id"),
            "a2");
  const ApiReply bare = call("POST", "/api/auth/login", R"({"username":"ana","password":"tres"})");
  ASSERT_EQ(bare.status, 200);
  const json::Document body = parse(bare.text());
  // Missing id and name come back as null, and a missing role id as "role-vendedor". The
  // permissions are empty because the only role in this document is "r": the default role id is
  // looked up like any other and grants nothing by itself.
  EXPECT_EQ(sorted(*json::objectMember(body, "user")),
            R"({"id":null,"name":null,"permissions":[],"roleId":"role-vendedor","username":"ana"})");
}

TEST_F(Api, SignInWithoutUsersOrWithAnUnreadableFile) {
  // Users stored as an object instead of a list count as no accounts, so the reply is the ordinary
  // refusal and not a storage error.
  writeDocument(R"({"users":{}})");
  EXPECT_EQ(errorOf(call("POST", "/api/auth/login", R"({"username":"a","password":"b"})")),
            "Usuario o contraseña incorrectos");
  // This document is cut off in the middle of a list, which is a different matter: it cannot be
  // parsed, so signing in answers 500. Only the beginning of the text is compared, which leaves
  // the parser's detail free to change.
  writeDocument(R"({"users":[)");
  const ApiReply reply = call("POST", "/api/auth/login", R"({"username":"a","password":"b"})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(errorOf(reply).starts_with("Error leyendo base de datos: JSON no válido")) << errorOf(reply);
}

TEST_F(Api, SignOutEndsOnlyThatSession) {
  // Two sessions of the same user show that signing out goes by token and not by account.
  const std::string first = admin();
  const std::string second = admin();
  ASSERT_NE(first, second);
  // The body is deliberately not JSON: signing out must succeed without parsing it.
  const ApiReply out = call("POST", "/api/auth/logout", "no se lee", first);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.text(), R"({"ok":true})");
  EXPECT_EQ(call("GET", "/api/products", "", first).status, 401);
  // A second sign-out with the same token gets 401 like any other ended session, not another "ok".
  EXPECT_EQ(call("POST", "/api/auth/logout", "", first).status, 401);
  EXPECT_EQ(call("GET", "/api/products", "", second).status, 200);
}

TEST_F(Api, SessionsExpireAfterTwelveIdleHoursAndEveryUseExtendsThem) {
  // The session clock reads this variable by reference, so adding hours to it moves the server's
  // time without waiting. Set the clock before signing in, or the sessions would start on the real
  // clock.
  auto now = server::SteadyClock::now();
  state_.sessions().setClock([&now] { return now; });
  const std::string kept = admin();
  const std::string idle = admin();
  // At 11 hours one session is used and the other is not. One hour later the unused one has been
  // idle for 12 hours and the used one for 1 hour, which separates a limit on idleness from a
  // limit on age.
  now += std::chrono::hours(11);
  EXPECT_EQ(call("GET", "/api/products", "", kept).status, 200);
  now += std::chrono::hours(1);  // idle: exactly 43200 s; kept: 1 h since its last use
  // Exactly 12 hours already counts as expired, so the limit itself is outside the allowed time.
  EXPECT_EQ(call("GET", "/api/products", "", idle).status, 401);
  EXPECT_EQ(call("GET", "/api/products", "", kept).status, 200);
  // The expired session has been removed from the store and is not merely refused.
  EXPECT_EQ(state_.sessions().size(), 1U);
}

TEST_F(Api, EveryRequestTakesTheUserAndRoleAsTheDocumentHoldsThemNow) {
  const std::string shop = smallShop();
  // These two texts must occur letter for letter in the sample shop, because the edits below find
  // them by search. The assertions stop the test with a clear message if the sample changes;
  // without them, replacing at a position not found would throw.
  const std::string sellers_role = R"("permissions":["panel","venta","productos","caja","catalogo"])";
  const std::string seller_record =
      testing::userRecord("u-vend", "vendedor", "vende1234", "role-vendedor", "Vendedor Uno");
  ASSERT_NE(shop.find(sellers_role), std::string::npos);
  ASSERT_NE(shop.find(seller_record), std::string::npos);
  // Starts from the untouched shop each time, so edits do not add up: when the user is moved to
  // another role below, the seller's role has its sales permission back, and the 403 that follows
  // comes from the move alone.
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = shop;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string sale = R"({"items":[{"productId":"p2","qty":1}]})";
  const std::string token = signIn("vendedor", "vende1234");
  const std::string other = admin();
  // The baseline: this sale works before any edit, so the later refusals come from the changed
  // document and not from the request.
  EXPECT_EQ(call("POST", "/api/sales", sale, token).status, 200);

  // The role loses "venta" on the desktop: the next sale is refused, reading still works.
  writeDocument(edited(sellers_role, R"("permissions":["panel","productos","caja","catalogo"])"));
  ApiReply refused = call("POST", "/api/sales", sale, token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(errorOf(refused), "No tienes permiso para registrar ventas.");
  EXPECT_EQ(call("GET", "/api/products", "", token).status, 200);
  // The user is moved to a role with "inventario": movements open up at once.
  writeDocument(edited(seller_record, testing::userRecord("u-vend", "vendedor", "vende1234", "role-almacen")));
  EXPECT_EQ(call("POST", "/api/movements", R"({"productId":"p2","type":"entrada","qty":1})", token).status, 200);
  // The new role brings its permissions and takes away the old ones: the same token may now record
  // movements but no longer sell.
  EXPECT_EQ(call("POST", "/api/sales", sale, token).status, 403);

  // The user is deleted: 401 and the session ends, also once the user is back.
  const std::size_t sessions = state_.sessions().size();
  // The comma after the record is removed with it, or the list would no longer be valid JSON. The
  // seller's record must therefore not be the last in the sample's user list.
  writeDocument(edited(seller_record + ",", ""));
  refused = call("GET", "/api/products", "", token);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(errorOf(refused), "Sesión expirada o no autorizada. Inicie sesión nuevamente.");
  EXPECT_EQ(state_.sessions().size(), sessions - 1);
  writeDocument(shop);
  // Bringing the user back does not revive the session, because it was dropped when the user was
  // found missing. The administrator's session, opened before all the edits, still works.
  EXPECT_EQ(call("POST", "/api/sales", sale, token).status, 401);
  EXPECT_EQ(call("POST", "/api/sales", sale, other).status, 200);
}

// --- Status and reading routes ---------------------------------------------

TEST_F(Api, StatusNeedsNoSessionAndFallsBackWhenTheFileCannotBeRead) {
  // With a readable file, the shop name and currency come from its settings; these values differ
  // from the fallback below, so the two sources cannot be confused.
  EXPECT_EQ(call("GET", "/api/status").text(),
            R"({"businessName":"Tienda Rosa","currency":"$b","ok":true,"status":"online"})");
  // Four ways of having no usable settings: broken JSON, a name that is not text, a document that
  // is not an object, and bytes that are not UTF-8. The fallback is the same for each, with status
  // 200, so a phone can tell that the server is running even when the data is not readable.
  for (const std::string& text : {std::string("{nope"), std::string(R"({"settings":{"businessName":5}})"),
                                  std::string("[]"), std::string("\xFF\xFE")}) {
    SCOPED_TRACE(text);
    writeDocument(text);
    const ApiReply reply = call("GET", "/api/status");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.text(), R"({"businessName":"Merkabo VIZ","currency":"Bs","ok":true,"status":"online"})");
  }
  // A missing file is no reason to fail either.
  std::filesystem::remove(dataJson());
  EXPECT_EQ(call("GET", "/api/status").status, 200);
}

TEST_F(Api, ReadingRoutesCopyTheStoredValuesWithSortedKeys) {
  const std::string token = admin();
  const ApiReply products = call("GET", "/api/products", "", token);
  ASSERT_EQ(products.status, 200);
  const json::Document stored = document();
  // The expected text is built from the stored document, so every member of a product has to come
  // through, not a chosen few. The literal fragment checked next does not go through this test's
  // own writer and pins the key order independently.
  EXPECT_EQ(products.text(), R"({"categories":)" + sorted(*json::member(stored, "categories")) + R"(,"products":)" +
                                 sorted(*json::member(stored, "products")) + R"(,"settings":)" +
                                 sorted(*json::member(stored, "settings")) + "}");
  EXPECT_NE(products.text().find(R"({"categoryId":"c1","cost":8,"id":"p1",)"), std::string::npos);
  EXPECT_EQ(call("GET", "/api/movements", "", token).text(), R"({"movements":[]})");

  // The signed-in user stays in every version below: a session lives only as
  // long as its user does.
  const std::string account = R"("users":[)" + testing::userRecord("u-admin", "Admin", "admin1234", "role-admin") +
                              R"(],"roles":[{"id":"role-admin","permissions":["venta"]}])";
  // Here 2.50 comes back as 2.5, because numbers are parsed and written anew, and the lists this
  // document lacks come back as null rather than being left out.
  writeDocument(R"({"products":[{"b":1,"a":2.50}],)" + account + "}");
  EXPECT_EQ(call("GET", "/api/products", "", token).text(),
            R"({"categories":null,"products":[{"a":2.5,"b":1}],"settings":null})");
  EXPECT_EQ(call("GET", "/api/movements", "", token).text(), R"({"movements":null})");

  // A file that cannot be parsed says nothing about its users, so the session is not ended: the
  // reply is 500 with the parser's text. The blank file below can be read, holds no users, and
  // ends the session with 401.
  writeDocument("{\"products\":");
  const ApiReply broken = call("GET", "/api/products", "", token);
  EXPECT_EQ(broken.status, 500);
  EXPECT_TRUE(errorOf(broken).starts_with("JSON no válido en la línea 1")) << errorOf(broken);

  // An empty file holds no users: the session ends with them.
  writeDocument("   \n");
  EXPECT_EQ(call("GET", "/api/movements", "", token).status, 401);
}

TEST_F(Api, UnchangedCatalogueIsAnswered304UntilTheFileChanges) {
  const std::string token = admin();
  const ApiReply first = call("GET", "/api/products", "", token);
  ASSERT_EQ(first.status, 200);
  // The loop picks the tag out of the reply's list of name and value pairs; if there is none, the
  // tag stays empty and the assertion below stops the test.
  std::string tag;
  for (const auto& [name, value] : first.headers) {
    if (name == "ETag") tag = value;
    if (name == "Cache-Control") {
      EXPECT_EQ(value, "private, no-cache");
    }
  }
  // A tag has to be a quoted text with something between the quotes, as HTTP prescribes for strong
  // entity tags.
  ASSERT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;

  // The forms a client may send back in its condition: the tag itself, its weak form, a list that
  // contains it, and the star that matches whatever is there. Each must give 304 without a body.
  for (const std::string& header : {tag, "W/" + tag, "\"otro\", " + tag, std::string("*")}) {
    SCOPED_TRACE(header);
    const ApiReply again = call("GET", "/api/products", "", token, header);
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.text().empty());
  }
  // A tag that does not match gets the full answer; the explicit string is needed because the
  // parameter is optional.
  EXPECT_EQ(call("GET", "/api/products", "", token, std::string("\"otro\"")).status, 200);
  // Movements have a tag of their own.
  EXPECT_EQ(call("GET", "/api/movements", "", token, tag).status, 200);

  // A phone's sale changes the file...
  ASSERT_EQ(call("POST", "/api/sales", R"({"items":[{"productId":"p2","qty":1}]})", token).status, 200);
  // The old tag is sent on purpose: it must no longer match once the sale has lowered the stock of
  // p2 from 10 to 9.
  const ApiReply after_sale = call("GET", "/api/products", "", token, tag);
  EXPECT_EQ(after_sale.status, 200);
  EXPECT_NE(
      after_sale.text().find(R"("id":"p2","minStock":2,"name":"Arroz 1 kg","price":9.99,"sku":"7790001","stock":9)"),
      std::string::npos);
  // ... and so does the desktop, whose write the kept document must not hide.
  std::string desktop = smallShop();
  // The 10 in the middle is the length of the text being replaced, "stock":10 with its quotes, and
  // not the stock. Only the first occurrence is changed.
  desktop.replace(desktop.find("\"stock\":10"), 10, "\"stock\":77");
  writeDocument(desktop);
  // Again with the first tag: the answer must carry the 77, which it can only get from the file as
  // it is now, since no request made that change.
  const ApiReply after_desktop = call("GET", "/api/products", "", token, tag);
  EXPECT_EQ(after_desktop.status, 200);
  EXPECT_NE(after_desktop.text().find(R"("stock":77)"), std::string::npos);
}

TEST_F(Api, RightAfterItsOwnWriteTheCatalogueIsWhatAFreshReadOfTheFileGives) {
  // After the server's own write the reading routes reuse the text it wrote;
  // they must answer exactly what reading the file anew gives.
  const std::string token = admin();
  // Dropping the kept documents first forces the next request to read the file, which gives the
  // reference to compare with. Sessions are held apart from the documents, so the token goes on
  // working.
  const auto fresh = [&](std::string_view path) {
    state_.documents().forget();
    return std::string(call("GET", path, "", token).text());
  };
  // The changes are picked for values that could be written differently on the second way: a
  // fractional quantity, a note with escaped quotes, and letters outside ASCII.
  const char* const kChanges[][2] = {
      {"/api/sales", R"({"items":[{"productId":"p2","qty":1.5},{"productId":"p1","qty":1}],"payment":"efectivo"})"},
      {"/api/movements", R"({"productId":"p3","type":"entrada","qty":4,"note":"caja \"nueva\""})"},
      {"/api/products", R"({"name":"Té Ñandú","price":7,"stock":3,"newCategoryName":"Infusiones"})"},
  };
  for (const auto& [path, body] : kChanges) {
    SCOPED_TRACE(path);
    ASSERT_EQ(call("POST", path, body, token).status, 200);
    // Both answers are taken before the first call of fresh, because that call discards the very
    // state under test; in another order the movements would be compared with themselves.
    const std::string products(call("GET", "/api/products", "", token).text());
    const std::string movements(call("GET", "/api/movements", "", token).text());
    EXPECT_EQ(products, fresh("/api/products"));
    EXPECT_EQ(movements, fresh("/api/movements"));
  }
  // A refused change after a write: the answer is still the file's.
  ASSERT_EQ(call("POST", "/api/sales", R"({"items":[{"productId":"p1","qty":1}]})", token).status, 200);
  // Far more than the shop has of p3, so the sale is refused. A change begun in memory and then
  // abandoned must not show in the next answer.
  EXPECT_EQ(call("POST", "/api/sales", R"({"items":[{"productId":"p3","qty":999}]})", token).status, 400);
  const std::string products(call("GET", "/api/products", "", token).text());
  EXPECT_EQ(products, fresh("/api/products"));
}

// --- POST /api/products ----------------------------------------------------------

TEST_F(Api, NewProductRefusals) {
  const std::string token = signIn("almacen", "alma1234");  // "inventario" is enough
  struct Case {
    std::string body;
    const char* error;
  };
  // Whitespace alone is no name, and the \t in the raw string reaches the server as a JSON escape
  // for a tab. In the last row " abc-1 " is trimmed and put in capitals before it is compared, so
  // it collides with the ABC-1 that «Café Andino» already has, and the message quotes the
  // normalised form.
  const Case cases[] = {
      {"{nope", "JSON inválido"},
      {"", "JSON inválido"},
      {R"({"price":1})", "El nombre del producto es obligatorio"},
      {R"({"name":"  \t "})", "El nombre del producto es obligatorio"},
      {R"({"name":"X","price":-0.01})", "El precio de venta no puede ser negativo"},
      {R"({"name":"X","cost":-1})", "El costo no puede ser negativo"},
      {R"({"name":"X","stock":-1})", "El stock no puede ser negativo"},
      {R"({"name":"X","minStock":-2})", "El stock mínimo no puede ser negativo"},
      {R"({"name":"X","sku":" abc-1 "})", "El código de barras / SKU 'ABC-1' ya está en uso por 'Café Andino'"},
  };
  const std::string before = fileText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ApiReply reply = call("POST", "/api/products", c.body, token);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(errorOf(reply), c.error);
  }
  // One comparison after the loop is enough: had any of the refused bodies been stored, the text
  // would differ.
  EXPECT_EQ(fileText(), before);
}

TEST_F(Api, NewProductIsAppendedWithTheServersRecordShape) {
  const std::string token = signIn("almacen", "alma1234");
  // A body full of values that need tidying: spaces around the name and code, "all" as the
  // category, a cost sent as text, a blank unit and image, and a member the server does not know.
  // The reply below shows them as null, 0, "u." and null, with the unknown member dropped.
  const ApiReply reply = call("POST", "/api/products",
                              R"({"name":"  Yogur Frutilla ","sku":" yog-1 ","categoryId":"all","price":7.5,)"
                              R"("cost":"4","stock":4.567,"minStock":1,"unit":"  ","image":"  ","extra":true})",
                              token);
  ASSERT_EQ(reply.status, 200) << reply.text();
  const json::Document body = parse(reply.text());
  EXPECT_EQ(json::boolMember(body, "ok"), true);
  const json::Value& made = *json::objectMember(body, "product");
  EXPECT_TRUE(isId(*json::member(made, "id"), "prod-"));
  EXPECT_TRUE(isTimestamp(*json::member(made, "createdAt")));
  // One time is taken for the whole request, so a new product has equal creation and update times;
  // the first movement below carries the same one.
  EXPECT_EQ(sorted(*json::member(made, "createdAt")), sorted(*json::member(made, "updatedAt")));
  const std::string id(*json::stringMember(made, "id"));
  const std::string now(*json::stringMember(made, "createdAt"));
  // The product keeps its stock as sent, 4.567, while the opening movement further down records
  // 4.57: the rounding to two decimals applies to the movement only.
  EXPECT_EQ(reply.text(), R"({"ok":true,"product":{"categoryId":null,"cost":0,"createdAt":")" + now + R"(","id":")" +
                              id +
                              R"(","image":null,"minStock":1,"name":"Yogur Frutilla","price":7.5,"sku":"YOG-1",)"
                              R"("stock":4.567,"unit":"u.","updatedAt":")" +
                              now + R"("}})");

  const json::Document stored = document();
  const json::Value& products = *json::arrayMember(stored, "products");
  // Three products of the sample and the new one.
  ASSERT_EQ(products.Size(), 4U);
  EXPECT_EQ(sorted(products[3]), sorted(made));  // appended, not prepended
  const json::Value& movements = *json::arrayMember(stored, "movements");
  ASSERT_EQ(movements.Size(), 1U);
  const json::Value& initial = movements[0];
  EXPECT_TRUE(isId(*json::member(initial, "id"), "mov-"));
  // The raw string with the delimiter x is needed because the note ends in a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(sorted(initial), R"({"createdAt":")" + now + R"(","id":)" + sorted(*json::member(initial, "id")) +
                                 R"x(,"newStock":4.57,"note":"Stock inicial (creación de producto desde móvil)",)x"
                                 R"("prevStock":0,"productId":")" +
                                 id + R"(","qty":4.57,"type":"entrada","user":"u-alm"})");
  // The whole file is compact JSON with every object's keys in byte order.
  EXPECT_EQ(fileText(), sorted(stored));
}

TEST_F(Api, NewProductCategories) {
  const std::string token = admin();
  struct Case {
    std::string fields;
    const char* category;  // null: stored as null; "new": a new category
  };
  // An id that names no category is stored as sent, but when a new category name comes along, the
  // name decides: " bebidas " finds the existing c1 by its trimmed name, and "Snacks" creates a
  // category even though c1 was sent. The creating row must stay last, since the others expect a
  // single category in the file.
  const Case cases[] = {
      {R"("categoryId":"")", nullptr},
      {R"("categoryId":" c1 ")", "c1"},
      {R"("categoryId":"zz")", "zz"},
      {R"("categoryId":"zz","newCategoryName":" bebidas ")", "c1"},
      {R"("categoryId":"c1","newCategoryName":"Snacks")", "new"},
  };
  // Numbers the product names, P0, P1 and so on, so the rows do not depend on whether equal names
  // are accepted.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const ApiReply reply =
        call("POST", "/api/products", R"({"name":"P)" + std::to_string(n++) + R"(",)" + c.fields + "}", token);
    ASSERT_EQ(reply.status, 200) << reply.text();
    const json::Document body = parse(reply.text());
    const json::Value& category = *json::member(*json::objectMember(body, "product"), "categoryId");
    const json::Document stored = document();
    const json::Value& categories = *json::arrayMember(stored, "categories");
    if (c.category == nullptr) {
      EXPECT_TRUE(category.IsNull());
    } else if (std::string_view(c.category) == "new") {
      ASSERT_EQ(categories.Size(), 2U);
      const json::Value& added = categories[1];
      EXPECT_TRUE(isId(*json::member(added, "id"), "cat-"));
      EXPECT_EQ(json::stringMember(added, "name"), "Snacks");
      EXPECT_TRUE(isTimestamp(*json::member(added, "createdAt")));
      // The product must point to the id of the category made in the same request.
      EXPECT_EQ(sorted(category), sorted(*json::member(added, "id")));
    } else {
      EXPECT_EQ(sorted(category), json::quote(c.category));
      EXPECT_EQ(categories.Size(), 1U);
    }
  }
  // No stock: no movement.
  EXPECT_EQ(json::arrayMember(document(), "movements")->Size(), 0U);
}

TEST_F(Api, NewCategoryNamesCompareCaseBlindInAllOfUnicode) {
  std::string shop = smallShop();
  // Has to match the sample shop letter for letter, because the replacement looks for this text
  // and throws if it is not there.
  const std::string bebidas = R"({"id":"c1","name":"Bebidas","createdAt":"2026-01-01T00:00:00.000Z"})";
  shop.replace(shop.find(bebidas), bebidas.size(),
               bebidas + R"(,{"id":"c2","name":"Lácteos"},{"id":"c3","name":"Straße"})");
  writeDocument(shop);
  const std::string token = admin();
  struct Case {
    const char* name;
    const char* category;
  };
  // Lower-casing alone would not pass these rows. The second spells á as a plus a combining
  // accent, two code points against one in the stored name, so the names have to be normalised;
  // STRASSE equals Straße only under full case folding, which turns ß into ss.
  const Case cases[] = {{"LÁCTEOS", "c2"}, {"la\u0301cteos", "c2"}, {"STRASSE", "c3"}, {"BEBIDAS", "c1"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ApiReply reply =
        call("POST", "/api/products",
             R"({"name":"Q)" + std::to_string(n++) + R"(","newCategoryName":")" + c.name + R"("})", token);
    ASSERT_EQ(reply.status, 200) << reply.text();
    const json::Document body = parse(reply.text());
    EXPECT_EQ(json::stringMember(*json::objectMember(body, "product"), "categoryId"), c.category);
  }
  // Still the three categories of the file: each row found its match and added none.
  EXPECT_EQ(json::arrayMember(document(), "categories")->Size(), 3U);
}

// --- POST /api/movements ---------------------------------------------------------

TEST_F(Api, MovementRefusalsLeaveTheFileAsItWas) {
  const std::string token = admin();
  struct Case {
    std::string body;
    const char* error;
  };
  // The rows also fix the order of the checks: an unknown product with an unknown type is reported
  // as a missing product, so the product is looked up before the type is judged. Types are
  // compared exactly, so "Entrada" is unknown. The limit is strict as well: 3.01 is refused
  // against a stock of 3, while taking out all 3 succeeds in the next test.
  const Case cases[] = {
      {"nope", "JSON inválido"},
      {R"({"productId":"","type":"entrada","qty":1})", "Producto o cantidad inválida"},
      {R"({"productId":"p1","type":"entrada","qty":0})", "Producto o cantidad inválida"},
      {R"({"productId":"p1","type":"entrada","qty":-1})", "Producto o cantidad inválida"},
      {R"({"productId":"p1","type":"entrada","qty":"2"})", "Producto o cantidad inválida"},
      {R"({"productId":"p9","type":"entrada","qty":1})", "Producto no encontrado"},
      {R"({"productId":"p9","type":"nada","qty":1})", "Producto no encontrado"},
      {R"({"productId":"p1","type":"Entrada","qty":1})", "Tipo de movimiento desconocido"},
      {R"({"productId":"p1","type":"in","qty":1})", "Tipo de movimiento desconocido"},
      {R"({"productId":"p1","type":"salida","qty":3.01})", "Stock insuficiente. Existencia actual: 3"},
      {R"({"productId":"p3","type":"salida","qty":3})", "Stock insuficiente. Existencia actual: 2.5"},
  };
  const std::string before = fileText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ApiReply reply = call("POST", "/api/movements", c.body, token);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(errorOf(reply), c.error);
  }
  EXPECT_EQ(fileText(), before);
}

TEST_F(Api, MovementsChangeTheStockAndAppendTheirRecord) {
  const std::string token = admin();
  // The texts hold the JSON form of the numbers, so 2.833 and 2.83 cannot pass for each other.
  struct Case {
    std::string body;
    const char* product;
    double stock;     // stored, rounded
    std::string qty;  // recorded
    std::string previous;
    std::string next;  // unrounded
    const char* note;
  };
  // The first row adds 0.333 to 2.5: the movement and the reply say 2.833, the product is stored
  // with 2.83 and the quantity is recorded as 0.33. In the third row "ajuste" sets the stock to
  // the quantity instead of adding it, so 10 becomes 7. A missing note gets the default text,
  // while an empty one stays empty. Each row uses another product, so none depends on the stock
  // left by the one before.
  const Case cases[] = {
      {R"({"productId":" p3 ","type":" entrada ","qty":0.333})", "p3", 2.83, "0.33", "2.5", "2.833",
       "Movimiento desde móvil"},
      {R"({"productId":"p1","type":"salida","qty":3,"note":""})", "p1", 0, "3", "3", "0", ""},
      {R"({"productId":"p2","type":"ajuste","qty":7,"note":"  conteo  "})", "p2", 7, "7", "10", "7", "conteo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ApiReply reply = call("POST", "/api/movements", c.body, token);
    ASSERT_EQ(reply.status, 200) << reply.text();
    const json::Document body = parse(reply.text());
    const json::Value& movement = *json::objectMember(body, "movement");
    // The new stock appears twice in the reply, in the record and beside it, and both are the
    // unrounded number.
    EXPECT_EQ(reply.text(), R"({"movement":)" + sorted(movement) + R"(,"newStock":)" + c.next + R"(,"ok":true})");
    EXPECT_TRUE(isId(*json::member(movement, "id"), "mov-"));
    EXPECT_TRUE(isTimestamp(*json::member(movement, "createdAt")));
    EXPECT_EQ(sorted(*json::member(movement, "qty")), c.qty);
    EXPECT_EQ(sorted(*json::member(movement, "prevStock")), c.previous);
    EXPECT_EQ(sorted(*json::member(movement, "newStock")), c.next);
    EXPECT_EQ(json::stringMember(movement, "note"), c.note);
    EXPECT_EQ(json::stringMember(movement, "user"), "u-admin");
    EXPECT_EQ(json::stringMember(movement, "productId"), c.product);

    const json::Document stored = document();
    EXPECT_EQ(json::numberMember(product(stored, c.product), "stock"), c.stock);
    // The product takes the movement's own time, so a stock change can be matched to its record.
    EXPECT_EQ(sorted(*json::member(product(stored, c.product), "updatedAt")),
              sorted(*json::member(movement, "createdAt")));
    const json::Value& movements = *json::arrayMember(stored, "movements");
    // New movements go to the end of the list.
    EXPECT_EQ(sorted(movements[movements.Size() - 1]), sorted(movement));
  }
  EXPECT_EQ(json::arrayMember(document(), "movements")->Size(), 3U);
}

TEST_F(Api, MovementWithoutAMovementListStillChangesTheStock) {
  // The movements are a text here instead of a list. The stock still goes from 1 to 3, and the
  // text is left as it is rather than replaced by a new list. The user and role are part of the
  // document because signing in needs them.
  writeDocument(R"({"products":[{"id":"p1","stock":1}],"movements":"rotos","users":[)" +
                testing::userRecord("u", "u", "p", "r") + R"(],"roles":[{"id":"r","permissions":["inventario"]}]})");
  const ApiReply moved =
      call("POST", "/api/movements", R"({"productId":"p1","type":"entrada","qty":2})", signIn("u", "p"));
  EXPECT_EQ(moved.status, 200);
  const json::Document stored = document();
  EXPECT_EQ(json::numberMember(product(stored, "p1"), "stock"), 3);
  EXPECT_EQ(json::stringMember(stored, "movements"), "rotos");
}

// --- POST /api/sales ---------------------------------------------------------------

TEST_F(Api, SaleRefusalsLeaveTheFileAsItWas) {
  const std::string token = admin();
  struct Case {
    std::string body;
    const char* error;
  };
  // A cart that is missing, empty or not a list counts as empty. With p1 at 12.5, a discount of
  // 12.51 is one cent too much; with half a unit of p3 at 5 the subtotal is 15, still below 100.
  // Payments are compared exactly, so capitals, a leading space or an empty text are refused,
  // although leaving the payment out means cash.
  const Case cases[] = {
      {"[", "JSON inválido"},
      {"{}", "El carrito de venta no puede estar vacío."},
      {R"({"items":[]})", "El carrito de venta no puede estar vacío."},
      {R"({"items":{"productId":"p1","qty":1}})", "El carrito de venta no puede estar vacío."},
      {R"({"items":[{"productId":"p1","qty":"2"}]})", "Artículo en carrito con ID o cantidad inválida"},
      {R"({"items":[{"productId":"p1"}]})", "Artículo en carrito con ID o cantidad inválida"},
      {R"({"items":[{"productId":"","qty":1}]})", "Artículo en carrito con ID o cantidad inválida"},
      {R"({"items":[{"productId":"p1","qty":0}]})", "Artículo en carrito con ID o cantidad inválida"},
      {R"({"items":[5]})", "Artículo en carrito con ID o cantidad inválida"},
      {R"({"items":[{"productId":"p9","qty":1}]})", "Producto p9 no encontrado"},
      {R"({"items":[{"productId":"p1","qty":1}],"discount":-0.01})", "El descuento no puede ser negativo"},
      // As at the counter: no discount above the goods, no payment the shop does not take.
      {R"({"items":[{"productId":"p1","qty":1}],"discount":12.51})", "El descuento no puede superar el subtotal."},
      {R"({"items":[{"productId":"p1","qty":1},{"productId":"p3","qty":0.5}],"discount":100})",
       "El descuento no puede superar el subtotal."},
      {R"({"items":[{"productId":"p1","qty":1}],"payment":"tarjeta"})", "Método de pago no válido"},
      {R"({"items":[{"productId":"p1","qty":1}],"payment":"Efectivo"})", "Método de pago no válido"},
      {R"({"items":[{"productId":"p1","qty":1}],"payment":" qr"})", "Método de pago no válido"},
      {R"({"items":[{"productId":"p1","qty":1}],"payment":""})", "Método de pago no válido"},
      {R"({"items":[{"productId":"p1","qty":4}]})",
       "Stock insuficiente para «Café Andino». Existencia actual: 3, solicitado: 4"},
      // Two lines of one product are checked together: 2 + 2 is more than 3.
      {R"({"items":[{"productId":"p1","qty":2},{"productId":"p2","qty":1},{"productId":"p1","qty":2}]})",
       "Stock insuficiente para «Café Andino». Existencia actual: 3, solicitado: 4"},
      // The third line fails: the first two change nothing.
      {R"({"items":[{"productId":"p1","qty":1},{"productId":"p2","qty":1},{"productId":"p3","qty":2.6}]})",
       "Stock insuficiente para «Leche». Existencia actual: 2.5, solicitado: 2.6"},
  };
  const std::string before = fileText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ApiReply reply = call("POST", "/api/sales", c.body, token);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(errorOf(reply), c.error);
  }
  // This matters most for the carts that fail on a later line: the stock changes of the earlier
  // lines must not have reached the file.
  EXPECT_EQ(fileText(), before);

  // Both documents below replace the administrator's record, so each request signs in as the user
  // it has just written.
  writeDocument(R"({"products":{},"users":[)" + testing::userRecord("u", "u", "p", "r") +
                R"(],"roles":[{"id":"r","permissions":["venta"]}]})");
  EXPECT_EQ(errorOf(call("POST", "/api/sales", R"({"items":[{"productId":"p1","qty":1}]})", signIn("u", "p"))),
            "Catálogo vacío");
  // A sales member that is not a list refuses the sale, unlike the damaged movement list above,
  // which does not stop a stock change: a sale that could not be recorded must not go through.
  writeDocument(R"({"users":[)" + testing::userRecord("u", "u", "p", "r") +
                R"(],"roles":[{"id":"r","permissions":["venta"]}],"products":[{"id":"p1","stock":1}],"sales":7})");
  EXPECT_EQ(errorOf(call("POST", "/api/sales", R"({"items":[{"productId":"p1","qty":1}]})", signIn("u", "p"))),
            "La lista de ventas del archivo de datos no es válida");
}

TEST_F(Api, CashSaleIsStoredWholeWithItsExitsAndCashTotal) {
  const std::string token = signIn("vendedor", "vende1234");
  // Product p1 comes in two lines with another between them, to show that lines are neither merged
  // nor reordered. No payment is sent, so the sale counts as cash, and the unknown member of the
  // first line is dropped.
  const ApiReply reply = call(
      "POST", "/api/sales",
      R"({"items":[{"productId":"p1","qty":1,"ignored":true},{"productId":"p2","qty":2.5},{"productId":"p1","qty":2}],"discount":5.5})",
      token);
  ASSERT_EQ(reply.status, 200) << reply.text();
  const json::Document body = parse(reply.text());
  const json::Value& sale = *json::objectMember(body, "sale");
  const std::string id(*json::stringMember(sale, "id"));
  const std::string now(*json::stringMember(sale, "createdAt"));
  EXPECT_TRUE(isId(*json::member(sale, "id"), "sale-"));
  EXPECT_TRUE(isTimestamp(*json::member(sale, "createdAt")));
  // Lines 12.5, 24.98 (9.99 × 2.5 = 24.975 rounded half away from zero) and
  // 25, summed unrounded; the total 62.48 − 5.5 is rounded.
  EXPECT_EQ(reply.text(),
            R"({"ok":true,"sale":{"createdAt":")" + now + R"(","discount":5.5,"id":")" + id +
                R"(","items":[{"cost":8,"name":"Café Andino","price":12.5,"productId":"p1","qty":1,"subtotal":12.5},)"
                R"({"cost":6.1,"name":"Arroz 1 kg","price":9.99,"productId":"p2","qty":2.5,"subtotal":24.98},)"
                R"({"cost":8,"name":"Café Andino","price":12.5,"productId":"p1","qty":2,"subtotal":25}],)"
                R"("payment":"efectivo","subtotal":)" +
                sorted(server::numberValue(12.5 + 24.98 + 25)) + R"(,"total":56.98,"totalCost":)" +
                sorted(server::numberValue(8 + 6.1 * 2.5 + 16)) + R"(,"user":"u-vend"}})");

  const json::Document stored = document();
  // The two lines of p1 take 1 and 2 from a stock of 3; p2 goes from 10 to 7.5.
  EXPECT_EQ(json::numberMember(product(stored, "p1"), "stock"), 0);
  EXPECT_EQ(json::numberMember(product(stored, "p2"), "stock"), 7.5);
  EXPECT_EQ(sorted(*json::member(product(stored, "p1"), "updatedAt")), json::quote(now));
  const json::Value& sales = *json::arrayMember(stored, "sales");
  ASSERT_EQ(sales.Size(), 1U);
  EXPECT_EQ(sorted(sales[0]), sorted(sale));
  const json::Value& movements = *json::arrayMember(stored, "movements");
  ASSERT_EQ(movements.Size(), 3U);
  // Product, quantity, stock before and stock after. The third row starts from 2, where the first
  // left off, so the lines draw on a running stock and not on the one from before the sale.
  const char* expected[][4] = {{"p1", "1", "3", "2"}, {"p2", "2.5", "10", "7.5"}, {"p1", "2", "2", "0"}};
  std::string last_id;
  for (rapidjson::SizeType i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const json::Value& exit = movements[i];
    EXPECT_TRUE(isId(*json::member(exit, "id"), "mov-"));
    // The ids must grow from line to line. Comparing them as text is enough, because they share a
    // prefix and have the same number of digits.
    EXPECT_GT(sorted(*json::member(exit, "id")), last_id);
    last_id = sorted(*json::member(exit, "id"));
    EXPECT_EQ(sorted(exit), R"({"createdAt":")" + now + R"(","id":)" + last_id + R"(,"newStock":)" + expected[i][3] +
                                R"(,"note":"Venta #)" + id + R"(","prevStock":)" + expected[i][2] +
                                R"(,"productId":")" + expected[i][0] + R"(","qty":)" + expected[i][1] +
                                R"(,"type":"salida","user":"u-vend"})");
  }
  const json::Value& sessions = *json::arrayMember(stored, "cashSessions");
  // The cash goes to the second session alone; the first does not even gain the member.
  EXPECT_EQ(json::member(sessions[0], "cashSales"), nullptr);
  EXPECT_EQ(json::numberMember(sessions[1], "cashSales"), 67.48);  // 10.5 + 56.98
}

TEST_F(Api, SaleTotalsPaymentsAndTheOpenCashSession) {
  const std::string token = admin();
  struct Case {
    std::string body;
    const char* total;
    double cash_sales;  // of the open session afterwards
  };
  // Half a unit of p3 at 5 makes 2.5. Only cash moves the session's total, from 10.5 to 13; the QR
  // and transfer rows leave it at 10.5. In the first row the discount takes the whole amount,
  // which is allowed, and adds 0.
  const Case cases[] = {
      // A discount of the whole subtotal leaves a total of 0, still a cash sale.
      {R"({"items":[{"productId":"p3","qty":0.5}],"discount":2.5})", "0", 10.5},
      {R"({"items":[{"productId":"p3","qty":0.5}],"payment":"qr"})", "2.5", 10.5},
      {R"({"items":[{"productId":"p3","qty":0.5}],"payment":"transferencia"})", "2.5", 10.5},
      {R"({"items":[{"productId":"p3","qty":0.5}],"payment":"efectivo"})", "2.5", 13},
      // A payment that is not text is cash; a discount that is not a number is none.
      {R"({"items":[{"productId":"p3","qty":0.5}],"payment":7,"discount":"1"})", "2.5", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ApiReply reply = call("POST", "/api/sales", c.body, token);
    ASSERT_EQ(reply.status, 200) << reply.text();
    const json::Document body = parse(reply.text());
    EXPECT_EQ(sorted(*json::member(*json::objectMember(body, "sale"), "total")), c.total);
    const json::Document stored = document();
    EXPECT_EQ(json::numberMember((*json::arrayMember(stored, "cashSessions"))[1], "cashSales"), c.cash_sales);
    // Puts the sample back so that the next row starts from 10.5 again; otherwise the cash of one
    // row would carry over. The token goes on working because the same user is in the restored
    // document.
    writeDocument(smallShop());
  }
  const ApiReply first =
      call("POST", "/api/sales", R"({"items":[{"productId":"p3","qty":0.5}],"discount":2.5})", token);
  EXPECT_EQ(sorted(*json::member(*json::objectMember(parse(first.text()), "sale"), "discount")), "2.5");

  // A document whose one cash session is closed, with a product that has no cost and no movement
  // list beside it: the sale has to manage without them.
  writeDocument(R"({"products":[{"id":"x","name":"X","price":0.875,"stock":5}],"sales":[],)"
                R"("cashSessions":[{"id":"a","closedAt":"2026-01-01"}],"users":[)" +
                testing::userRecord("u", "u", "p", "r") + R"(],"roles":[{"id":"r","permissions":["venta"]}]})");
  // 3 × 0.875 = 2.625 is rounded half away from zero.
  const ApiReply half = call("POST", "/api/sales", R"({"items":[{"productId":"x","qty":3}]})", signIn("u", "p"));
  ASSERT_EQ(half.status, 200) << half.text();
  // Both 0.875 and 2.625 are exact in binary, so this is a true tie at the third decimal: rounding
  // half to even would give 2.62.
  EXPECT_NE(half.text().find(R"("subtotal":2.63,"total":2.63)"), std::string::npos) << half.text();
  // No open session: the sale is stored and the closed session untouched.
  const json::Document stored = document();
  EXPECT_EQ(json::arrayMember(stored, "sales")->Size(), 1U);
  EXPECT_EQ(sorted((*json::arrayMember(stored, "cashSessions"))[0]), R"({"closedAt":"2026-01-01","id":"a"})");
}

TEST_F(Api, SaleQuantitiesAreComparedWithTheStockAsSent) {
  // Stocks chosen to sit at a limit: a whole number, one with nine decimals, one that 0.1 and 0.2
  // reach only with a rounding error, and two close to the largest double, about 1.8e308.
  writeDocument(R"({"products":[{"id":"a","name":"A","price":1,"stock":51},)"
                R"({"id":"b","name":"B","price":1,"stock":0.123456789},)"
                R"({"id":"c","name":"C","price":2,"stock":0.3},)"
                R"({"id":"d","name":"D","price":1,"stock":1.7e308},)"
                R"({"id":"e","name":"E","price":1e10,"stock":1e301}],)"
                R"("sales":[],"movements":[],"users":[)" +
                testing::userRecord("u", "u", "p", "r") + R"(],"roles":[{"id":"r","permissions":["venta"]}]})");
  const std::string token = signIn("u", "p");
  // Read back from the file, so it serves both to compare after a refusal and to restore after a
  // sale.
  const std::string shop = fileText();
  struct Case {
    std::string items;
    std::optional<std::string> error;  // none: sold
  };
  // Rounding to two decimals before comparing would let 51.0000000001 pass as 51, so the
  // quantities are compared as sent, yet a sum that exceeds the stock by mere floating-point error
  // is accepted. In the last two rows the numbers overflow: 1e308 twice is more than a double
  // holds, and so is 1e300 at a price of 1e10, even though the stock of 1e301 would cover it.
  const Case cases[] = {
      {R"({"productId":"a","qty":51})", std::nullopt},
      {R"({"productId":"a","qty":51.01})", "Stock insuficiente para «A». Existencia actual: 51, solicitado: 51.01"},
      {R"({"productId":"a","qty":51.0000000001})",
       "Stock insuficiente para «A». Existencia actual: 51, solicitado: 51.0000000001"},
      {R"({"productId":"a","qty":25.5},{"productId":"a","qty":25.5000000001})",
       "Stock insuficiente para «A». Existencia actual: 51, solicitado: 51.0000000001"},
      {R"({"productId":"a","qty":25.5},{"productId":"a","qty":25.5})", std::nullopt},
      {R"({"productId":"b","qty":0.1234567891})",
       "Stock insuficiente para «B». Existencia actual: 0.123456789, solicitado: 0.1234567891"},
      {R"({"productId":"b","qty":0.123456789})", std::nullopt},
      // Several lines may add up with a rounding error: 0.1 + 0.2 is 0.30000000000000004.
      {R"({"productId":"c","qty":0.1},{"productId":"c","qty":0.2})", std::nullopt},
      {R"({"productId":"c","qty":0.1},{"productId":"c","qty":0.2},{"productId":"c","qty":0.01})",
       "Stock insuficiente para «C». Existencia actual: 0.3, solicitado: 0.31"},
      {R"({"productId":"a","qty":1e300})",
       "Stock insuficiente para «A». Existencia actual: 51, solicitado: 1" + std::string(300, '0')},
      // Amounts a number cannot hold are not a quantity at all.
      {R"({"productId":"d","qty":1e308},{"productId":"d","qty":1e308})",
       "Artículo en carrito con ID o cantidad inválida"},
      {R"({"productId":"e","qty":1e300})", "Artículo en carrito con ID o cantidad inválida"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    const ApiReply reply = call("POST", "/api/sales", R"({"items":[)" + c.items + "]}", token);
    if (!c.error) {
      EXPECT_EQ(reply.status, 200) << reply.text();
      EXPECT_NE(fileText(), shop);
      // Each successful sale is undone, since the following rows count on the full stock.
      writeDocument(shop);
    } else {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(errorOf(reply), *c.error);
      EXPECT_EQ(fileText(), shop);
    }
  }
}

TEST_F(Api, CollectionElementsThatAreNotRecordsAreLeftAlone) {
  // A cash session list whose first elements are no records: the open
  // session is the first record without a closing time.
  writeDocument(
      R"({"products":[5,"p1",null,{"id":"p1","name":"P","price":2,"stock":4}],)"
      R"("cashSessions":[5,"x",null,[],{"closedAt":"2026-01-01"},{"id":"open","closedAt":null,"cashSales":1}],)"
      R"("sales":[],"movements":[],"users":[)" +
      testing::userRecord("u", "u", "p", "r") +
      R"(],"roles":[{"id":"r","permissions":["venta","inventario","productos"]}]})");
  // The three requests below go through all the routes that write, on the same file, so each has
  // to step over the elements that are no records and keep them in place.
  const std::string token = signIn("u", "p");
  ASSERT_EQ(call("POST", "/api/sales", R"({"items":[{"productId":"p1","qty":1}]})", token).status, 200);
  ASSERT_EQ(call("POST", "/api/movements", R"({"productId":"p1","type":"entrada","qty":2})", token).status, 200);
  ASSERT_EQ(call("POST", "/api/products", R"({"name":"Q","sku":"q"})", token).status, 200);
  json::Document stored = document();
  // The sale of 2 is added to the open session's 1. The closed session, and the number, text, null
  // and empty list before it, come back unchanged and in their order.
  EXPECT_EQ(sorted(*json::member(stored, "cashSessions")),
            R"([5,"x",null,[],{"closedAt":"2026-01-01"},{"cashSales":3,"closedAt":null,"id":"open"}])");
  const json::Value& products = *json::arrayMember(stored, "products");
  ASSERT_EQ(products.Size(), 5U);
  EXPECT_EQ(sorted(products[0]) + sorted(products[1]) + sorted(products[2]), R"(5"p1"null)");
  // 4 − 1 sold + 2 received.
  EXPECT_EQ(json::numberMember(products[3], "stock"), 5);

  // Only elements that are no records: nothing is taken for the open session.
  writeDocument(R"({"products":[{"id":"p1","stock":4}],"cashSessions":[5,{"closedAt":1}],"users":[)" +
                testing::userRecord("u", "u", "p", "r") + R"(],"roles":[{"id":"r","permissions":["venta"]}]})");
  // The closing time here is the number 1, which is neither missing nor null, so that session
  // counts as closed. The document has no sales list at all, and the sale still succeeds: missing
  // is accepted where a value of the wrong kind is refused.
  ASSERT_EQ(call("POST", "/api/sales", R"({"items":[{"productId":"p1","qty":1}]})", signIn("u", "p")).status, 200);
  stored = document();
  EXPECT_EQ(sorted(*json::member(stored, "cashSessions")), R"([5,{"closedAt":1}])");
}

TEST_F(Api, BodiesWithHalfASurrogatePairAreInvalidJsonAndNeverReachTheFile) {
  const std::string token = admin();
  struct Case {
    const char* path;
    std::string body;
    const char* error;
  };
  // In these raw strings the escapes reach the server as plain ASCII, so a UTF-8 check on the body
  // cannot catch them; the JSON parser has to. The rows cover a lone second half, a lone first
  // half, and a first half followed by an ordinary character. Signing in has its own wording for
  // invalid JSON.
  const Case cases[] = {
      {"/api/products", R"({"name":"X\udc00Y","price":1})", "JSON inválido"},
      {"/api/products", R"({"name":"X","sku":"\ud800"})", "JSON inválido"},
      {"/api/products", R"({"name":"X","newCategoryName":"\ud800\u0041"})", "JSON inválido"},
      {"/api/movements", R"({"productId":"p1","type":"entrada","qty":1,"note":"\uDFFF"})", "JSON inválido"},
      {"/api/sales", R"({"items":[{"productId":"p1","qty":1}],"payment":"\udc00"})", "JSON inválido"},
      {"/api/sales", R"({"items":[{"productId":"p1","qty":1}],"requestId":"\udc00"})", "JSON inválido"},
      {"/api/auth/login", R"({"username":"admin\udc00","password":"admin1234"})", "Formato JSON inválido"},
  };
  const std::string before = fileText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ApiReply reply = call("POST", c.path, c.body, token);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(errorOf(reply), c.error);
  }
  EXPECT_EQ(fileText(), before);
  // A proper pair is a text like any other.
  ASSERT_EQ(call("POST", "/api/products", R"({"name":"Caja \ud83d\udce6","price":1})", token).status, 200);
  EXPECT_TRUE(text::isValidUtf8(fileText()));
  // The pair d83d dce6 stands for U+1F4E6, which the file holds as the four bytes F0 9F 93 A6 and
  // not as escapes.
  EXPECT_NE(fileText().find("Caja \xF0\x9F\x93\xA6"), std::string::npos);
}

TEST_F(Api, AStoredTextWithHalfASurrogatePairIsServedAndWrittenBackAsUtf8) {
  // The interface's JSON writer escapes a lone surrogate this way.
  std::string shop = smallShop();
  const std::string name = "Café Andino";
  // The doubled backslash puts the six characters of the escape into the file, in place of the é.
  shop.replace(shop.find(name), name.size(), "Caf\\udc00 Andino");
  writeDocument(shop);
  const std::string token = admin();
  const ApiReply products = call("GET", "/api/products", "", token);
  ASSERT_EQ(products.status, 200);
  // The bytes EF BF BD are U+FFFD, the replacement character. Data already in the file is thus
  // read leniently, where the same escape in a request is refused: otherwise one old text would
  // make the whole shop unreadable.
  EXPECT_NE(products.text().find("Caf\xEF\xBF\xBD Andino"), std::string::npos);
  ASSERT_EQ(call("POST", "/api/sales", R"({"items":[{"productId":"p1","qty":1}]})", token).status, 200);
  // The sale rewrites the whole file, so the replacement character is now what is stored for the
  // product's name, and the file is valid UTF-8.
  EXPECT_TRUE(text::isValidUtf8(fileText()));
  EXPECT_EQ(json::stringMember(product(document(), "p1"), "name"), "Caf\xEF\xBF\xBD Andino");
}

// --- Storage failures ---------------------------------------------------------------

TEST_F(Api, ChangesOnADataFileThatCannotBeReadAnswer400WithTheStorageText) {
  // Sign in while the file is still good: it could not be done afterwards. The session then
  // outlives the damage, because a file that cannot be read does not show that the user is gone.
  const std::string token = admin();
  struct Broken {
    const char* what;
    std::function<void()> make;
  };
  // The folder comes last and replaces the file itself, so the path exists but cannot be read as a
  // document.
  const Broken files[] = {
      {"not JSON", [&] { writeDocument("{\"products\":"); }},
      {"not UTF-8", [&] { writeDocument("{\"products\":[\xFF]}"); }},
      {"a folder",
       [&] {
         std::filesystem::remove(dataJson());
         std::filesystem::create_directory(dataJson());
       }},
  };
  struct Route {
    const char* method;
    const char* path;
    const char* body;
    int status;
  };
  // The same failure has two statuses: 400 on the routes that change data and 500 on those that
  // only read it. The bodies are valid, so the storage error is the one thing left to report.
  const Route routes[] = {
      {"POST", "/api/products", R"({"name":"Nuevo","price":1})", 400},
      {"POST", "/api/movements", R"({"productId":"p1","type":"entrada","qty":1})", 400},
      {"POST", "/api/sales", R"({"items":[{"productId":"p1","qty":1}]})", 400},
      {"GET", "/api/products", "", 500},
      {"GET", "/api/movements", "", 500},
  };
  for (const Broken& broken : files) {
    SCOPED_TRACE(broken.what);
    // A folder left by an earlier row has to go before a file can be written at that path.
    if (std::filesystem::is_directory(dataJson())) std::filesystem::remove(dataJson());
    broken.make();
    // The expected text comes from the storage code itself, so this test checks that the message
    // is passed on unchanged, not how it is worded. The second assertion below rules out comparing
    // two empty texts.
    const auto expected = storage::loadDocumentValue(dataJson());
    ASSERT_FALSE(expected.ok());
    ASSERT_FALSE(expected.error().empty());
    for (const Route& route : routes) {
      SCOPED_TRACE(route.path);
      const ApiReply reply = call(route.method, route.path, route.body, token);
      EXPECT_EQ(reply.status, route.status);
      EXPECT_EQ(errorOf(reply), expected.error());
    }
  }
}

TEST_F(Api, TheProductsPermissionAloneIsEnoughToAddAProduct) {
  writeDocument(R"({"products":[],"users":[)" + testing::userRecord("u", "u", "p", "r") +
                R"(],"roles":[{"id":"r","permissions":["productos"]}]})");
  // This user has "productos" and nothing else, while the store keeper in the tests above adds
  // products with "inventario": either permission opens the route. The movement below names a
  // product that does not exist, yet the refusal is about the permission, which is tested first.
  const std::string token = signIn("u", "p");
  const ApiReply added = call("POST", "/api/products", R"({"name":"Nuevo","stock":2})", token);
  EXPECT_EQ(added.status, 200) << added.text();
  EXPECT_EQ(json::arrayMember(document(), "products")->Size(), 1U);
  EXPECT_EQ(errorOf(call("POST", "/api/movements", R"({"productId":"x","type":"entrada","qty":1})", token)),
            "No tienes permiso para modificar inventario.");
}

// --- Retries ------------------------------------------------------------------------

TEST_F(Api, RetriedRequestsWithTheSameRequestIdChangeNothingTheSecondTime) {
  const std::string token = admin();
  struct Case {
    const char* path;
    std::string body;
    const char* collection;
  };
  // The same request id goes to three different routes: the movement must not be taken for a retry
  // of the sale, so ids are remembered for each kind of request separately.
  const Case cases[] = {
      {"/api/sales", R"({"items":[{"productId":"p2","qty":1}],"requestId":"r-1"})", "sales"},
      {"/api/movements", R"({"productId":"p2","type":"salida","qty":1,"requestId":"r-1"})", "movements"},
      {"/api/products", R"({"name":"Nuevo","sku":"N-1","stock":2,"requestId":"r-1"})", "products"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ApiReply first = call("POST", c.path, c.body, token);
    ASSERT_EQ(first.status, 200) << first.text();
    // Taken between the two attempts, so the comparison below sees any write by the retry, even
    // one that changed nothing but a time.
    const std::string after_first = fileText();
    const ApiReply retry = call("POST", c.path, c.body, token);
    EXPECT_EQ(retry.status, 200) << retry.text();
    // The retry gets the first reply again, with the same id and time, so a phone that lost the
    // first answer ends up with the record that was really stored.
    EXPECT_EQ(retry.text(), first.text());
    EXPECT_EQ(fileText(), after_first);
    const json::Document stored = document();
    const json::Value& records = *json::arrayMember(stored, c.collection);
    // The request id is kept in the record itself, and the newest record is the last in its list.
    EXPECT_EQ(json::stringMember(records[records.Size() - 1], "requestId"), "r-1");
  }
  // Another id is another request.
  EXPECT_EQ(call("POST", "/api/sales", R"({"items":[{"productId":"p2","qty":1}],"requestId":"r-2"})", token).status,
            200);
  EXPECT_EQ(stockOf("p2"), 7);  // 10 − 1 (sale) − 1 (exit) − 1 (sale r-2)
  // Without an id nothing is remembered: the same body sells again.
  for (int i = 0; i < 2; ++i) {
    // Two identical bodies without an id are two sales, so the stock falls from 7 to 5.
    ASSERT_EQ(call("POST", "/api/sales", R"({"items":[{"productId":"p2","qty":1}]})", token).status, 200);
  }
  EXPECT_EQ(stockOf("p2"), 5);
}

}  // namespace
}  // namespace merkabo
