// The phone API against what an outsider sends or plants: deeply nested
// values, number literals the parser once misread, oversized texts and lists,
// and sign-in guessing. Through routeApiRequest on a real data file.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/field_limits.hpp"
#include "common/json.hpp"
#include "server/api_router.hpp"
#include "support/api_fixture.hpp"

namespace merkabo {
namespace {

using server::ApiReply;
using testing::ApiFixture;
using testing::smallShop;

// Writes the opening brackets and then as many closing ones, so nestedArray(3) is "[[[]]]", valid
// JSON with an empty innermost array. The count must be positive: zero gives an empty text, which
// is no JSON value, and a negative count would turn into an enormous size.
std::string nestedArray(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

class Hostile : public ApiFixture {
 protected:
  // Runs before each test, so a test may plant anything in the file or sell stock without
  // affecting the next one.
  void SetUp() override { writeDocument(smallShop()); }
  std::string admin() { return signIn("admin", "admin1234"); }

  // Reads the stored document afresh, so it shows what a request really wrote. The document stays
  // in a local because the loop walks references into it. A missing p1 gives -1, which no expected
  // stock matches.
  double stockOfP1() {
    const json::Document doc = document();
    for (const json::Value& p : json::arrayMember(doc, "products")->GetArray()) {
      if (json::stringMember(p, "id") == "p1") return *json::numberMember(p, "stock");
    }
    return -1;
  }
};

TEST_F(Hostile, AProductNameNestedDeeperThanTheLimitIsAReadErrorNotACrash) {
  // Signing in comes first, while the file is still the plain shop; the token then serves for the
  // three versions of the file planted below.
  const std::string token = admin();
  // Planted in the file: the product's name is an array 80 000 levels deep.
  std::string shop = smallShop();
  const std::string name = R"("name":"Café Andino")";
  // The quoted name is swapped for a bare array, so the text is still well-formed JSON and only
  // its depth is unusual. If smallShop() stopped containing this exact name, find would give npos
  // and replace would throw, failing the test instead of passing it on an unchanged file.
  shop.replace(shop.find(name), name.size(), "\"name\":" + nestedArray(80000));
  writeDocument(shop);
  // Taken after planting, because the file to be preserved is the unreadable one, not the original
  // shop.
  const std::string before = fileText();

  // The sale and the catalogue meet the same unreadable file but answer differently: the change
  // reports 400 and the read 500. Both messages must name the nesting levels.
  const ApiReply sale = call("POST", "/api/sales", R"({"items":[{"productId":"p1","qty":1}]})", token);
  EXPECT_EQ(sale.status, 400);
  EXPECT_NE(errorOf(sale).find("niveles"), std::string::npos) << errorOf(sale);
  const ApiReply catalogue = call("GET", "/api/products", "", token);
  EXPECT_EQ(catalogue.status, 500);
  EXPECT_NE(errorOf(catalogue).find("niveles"), std::string::npos);
  EXPECT_EQ(fileText(), before);

  // Just readable in the file, but the sale's copy of the name (two levels
  // deeper) could not be read back: the sale is refused, the file kept.
  shop = smallShop();
  // The name already sits inside three containers: the document, the product list and the product.
  // With kMaxNesting - 3 levels of its own, the file reaches exactly kMaxNesting, while the copy
  // two levels deeper would reach kMaxNesting + 2.
  shop.replace(shop.find(name), name.size(), "\"name\":" + nestedArray(json::kMaxNesting - 3));
  writeDocument(shop);
  const std::string readable = fileText();
  const ApiReply unwritable = call("POST", "/api/sales", R"({"items":[{"productId":"p1","qty":1}]})", token);
  EXPECT_EQ(unwritable.status, 400);
  EXPECT_EQ(fileText(), readable);
  // The catalogue still answers 200, which shows that the file itself was readable and that the
  // 400 above came from what the sale would have written.
  EXPECT_EQ(call("GET", "/api/products", "", token).status, 200);

  // Where the copy still fits, the sale copies the name and writes it back.
  shop = smallShop();
  // Five levels fewer than before: the name in the catalogue ends at kMaxNesting - 5 and its copy
  // in the sale at kMaxNesting - 3, both within the limit.
  shop.replace(shop.find(name), name.size(), "\"name\":" + nestedArray(json::kMaxNesting - 8));
  writeDocument(shop);
  const ApiReply kept = call("POST", "/api/sales", R"({"items":[{"productId":"p1","qty":1}]})", token);
  ASSERT_EQ(kept.status, 200) << kept.text();
  // The shop starts with 3 of p1 and the sale takes 1. Reading the 2 back also proves that the
  // file holding the nested copy can be parsed again.
  EXPECT_EQ(stockOfP1(), 2);
}

TEST_F(Hostile, BodiesNestedBeyondTheLimitAreInvalidJsonOnEveryRoute) {
  const std::string token = admin();
  // Each body below closes properly around this value, so depth is the only thing wrong with its
  // syntax.
  const std::string deep = nestedArray(100000);
  const std::string before = fileText();
  // The expected text is kept per route because sign-in words its refusal differently from the
  // other three.
  struct Route {
    const char* path;
    std::string body;
    const char* refusal;
  };
  const Route routes[] = {
      {"/api/auth/login", R"({"username":"admin","password":)" + deep + "}", "Formato JSON inválido"},
      {"/api/products", R"({"name":"X","image":)" + deep + "}", "JSON inválido"},
      {"/api/movements", R"({"productId":"p1","type":"entrada","qty":1,"note":)" + deep + "}", "JSON inválido"},
      {"/api/sales", R"({"items":[{"productId":"p1","qty":1}],"payment":)" + deep + "}", "JSON inválido"},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.path);
    // The token goes along so that the protected routes get as far as the body; without a session
    // they would answer 401 and the nesting would go untested.
    const ApiReply reply = call("POST", route.path, route.body, token);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(errorOf(reply), route.refusal);
  }
  EXPECT_EQ(fileText(), before);
}

TEST_F(Hostile, PricesWrittenWithAHugeExponentOfZeroAreStoredAsZero) {
  const std::string token = admin();
  // The number is kept as text so that its exact spelling reaches the server's parser. Written as
  // a double here, 0e200 would already be a plain 0 before it was sent.
  struct Case {
    const char* literal;
    double stored;
  };
  // The library's own conversion stored 0e200 as 7.846e56 and refused 0e100.
  for (const Case& c : {Case{"0e200", 0}, Case{"0e100", 0}, Case{"-0e100", 0}, Case{"1.5e0", 1.5}}) {
    SCOPED_TRACE(c.literal);
    // The literal goes into the name as a string and into price and cost as bare numbers, so one
    // request checks both fields and each product gets its own name. The 1.5e0 case shows that an
    // ordinary exponent still keeps its value.
    const ApiReply reply = call(
        "POST", "/api/products",
        std::string(R"({"name":"Precio )") + c.literal + R"(","price":)" + c.literal + R"(,"cost":)" + c.literal + "}",
        token);
    // Stops here on a refusal, since the lines below dereference members that only a successful
    // answer carries.
    ASSERT_EQ(reply.status, 200) << reply.text();
    const json::Document answer = parse(reply.text());
    const json::Value& product = *json::objectMember(answer, "product");
    // Negative zero compares equal to zero, so the -0e100 case checks the amount and not the sign.
    EXPECT_EQ(*json::numberMember(product, "price"), c.stored);
    EXPECT_EQ(*json::numberMember(product, "cost"), c.stored);
  }
  // 1e400 is beyond the largest double, about 1.8e308. It must be refused, not stored as infinity
  // or cut down to the maximum.
  const ApiReply huge = call("POST", "/api/products", R"({"name":"Caro","price":1e400})", token);
  EXPECT_EQ(huge.status, 400);
}

TEST_F(Hostile, TextsAndListsOverTheirLimitAreRefusedAndNothingIsWritten) {
  const std::string token = admin();
  const std::string before = fileText();
  // Builds texts in which bytes and characters differ: text(200) is 400 bytes long. The
  // 200-character name accepted at the end would fail if the limit counted bytes.
  const auto text = [](std::size_t characters) {
    std::string out;
    for (std::size_t i = 0; i < characters; ++i) out += "ñ";  // two bytes, one character
    return out;
  };
  std::string lines;
  // The <= is deliberate: it makes one line more than the limit, 501 where the refusal speaks of
  // 500. The comma goes before each line except the first, which keeps the list valid JSON.
  for (std::size_t i = 0; i <= limits::kMaxSaleLines; ++i)
    lines += std::string(i ? "," : "") + R"({"productId":"p2","qty":0.01})";
  struct Case {
    const char* what;
    const char* path;
    std::string body;
    std::string refusal;
  };
  // The length cases go just past their limit, such as 201 characters for 200. The picture has
  // 1,048,576 characters of data, so its prefix alone takes it over 1024 KB. The small quantities
  // round to zero hundredths: 0.0049 becomes 0.49 of a hundredth, hence 0. An overlong payment is
  // reported as an invalid method, not as a long field.
  const Case cases[] = {
      {"product name", "/api/products", R"({"name":")" + text(201) + "\"}",
       "El campo «nombre del producto» admite como máximo 200 caracteres"},
      {"sku", "/api/products", R"({"name":"X","sku":")" + std::string(65, '7') + "\"}",
       "El campo «código de barras / SKU» admite como máximo 64 caracteres"},
      {"new category", "/api/products", R"({"name":"X","newCategoryName":")" + text(101) + "\"}",
       "El campo «nombre de la categoría» admite como máximo 100 caracteres"},
      {"unit", "/api/products", R"({"name":"X","unit":")" + text(31) + "\"}",
       "El campo «unidad» admite como máximo 30 caracteres"},
      {"picture", "/api/products", R"({"name":"X","image":"data:image/png;base64,)" + std::string(1 << 20, 'A') + "\"}",
       "La foto del producto es demasiado grande (máximo 1024 KB)"},
      {"movement note", "/api/movements", R"({"productId":"p1","type":"entrada","qty":1,"note":")" + text(1001) + "\"}",
       "El campo «nota» admite como máximo 1000 caracteres"},
      {"movement request id", "/api/movements",
       R"({"productId":"p1","type":"entrada","qty":1,"requestId":")" + std::string(129, 'r') + "\"}",
       "El campo «identificador» admite como máximo 128 caracteres"},
      {"payment", "/api/sales", R"({"items":[{"productId":"p1","qty":1}],"payment":")" + text(41) + "\"}",
       "Método de pago no válido"},
      {"sale lines", "/api/sales", R"({"items":[)" + lines + "]}", "Una venta admite como máximo 500 líneas"},
      {"sale quantity rounding to zero", "/api/sales", R"({"items":[{"productId":"p2","qty":1e-9}]})",
       "Artículo en carrito con ID o cantidad inválida"},
      {"sale quantity under half a hundredth", "/api/sales", R"({"items":[{"productId":"p2","qty":0.0049}]})",
       "Artículo en carrito con ID o cantidad inválida"},
      {"movement quantity rounding to zero", "/api/movements", R"({"productId":"p1","type":"entrada","qty":0.004})",
       "Producto o cantidad inválida"},
      {"sign-in password", "/api/auth/login", R"({"username":"admin","password":")" + std::string(257, 'p') + "\"}",
       "El campo «contraseña» admite como máximo 256 caracteres"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ApiReply reply = call("POST", c.path, c.body, token);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(errorOf(reply), c.refusal);
  }
  // One comparison after the whole table is enough, because a write by any of the cases would
  // still show here.
  EXPECT_EQ(fileText(), before);

  // At the limits everything is accepted.
  EXPECT_EQ(
      call("POST", "/api/products", R"({"name":")" + text(200) + R"(","unit":")" + text(30) + "\"}", token).status,
      200);
  // 0.005 is half a hundredth and rounds up to 0.01, so it is the smallest quantity that passes,
  // next to the 0.004 refused above.
  EXPECT_EQ(call("POST", "/api/movements",
                 R"({"productId":"p1","type":"entrada","qty":0.005,"note":")" + text(1000) + "\"}", token)
                .status,
            200);
  // Strictly less this time, which gives exactly the permitted number of lines. Together they sell
  // 500 × 0.01 = 5 of p2, within its stock of 10, so stock cannot be the reason for a refusal.
  std::string most;
  for (std::size_t i = 0; i < limits::kMaxSaleLines; ++i)
    most += std::string(i ? "," : "") + R"({"productId":"p2","qty":0.01})";
  EXPECT_EQ(call("POST", "/api/sales", R"({"items":[)" + most + "]}", token).status, 200);
}

TEST_F(Hostile, RepeatedWrongPasswordsWaitADoublingDelayPerNameAndPerAddress) {
  auto now = server::SteadyClock::now();
  // The sessions read the time through this reference, so advancing the variable moves their clock
  // and the test waits for minutes without sleeping.
  state_.sessions().setClock([&] { return now; });
  // Calls the router directly because the client's address, its last argument, has to vary from
  // one attempt to the next.
  const auto login = [&](std::string_view user, std::string_view password, std::string_view client) {
    return server::routeApiRequest(
        "POST", "/api/auth/login",
        R"({"username":")" + std::string(user) + R"(","password":")" + std::string(password) + "\"}", std::nullopt,
        testing::kFolder, state_, std::nullopt, client);
  };
  // The five failures are each answered 401; the fifth starts the first wait, so the 429 appears
  // only on the attempt after it.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(login("admin", "adivina", "192.168.1.20").status, 401);
  }
  // Held back, even with the right password and from another phone.
  const ApiReply held = login("ADMIN ", "admin1234", "192.168.1.21");
  // The name was sent as "ADMIN " with capitals and a trailing space, so changing case or padding
  // does not open a fresh count.
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(errorOf(held), "Demasiados intentos fallidos. Espere 2 segundos antes de intentar de nuevo.");
  // The same address is held back for other names too.
  EXPECT_EQ(login("vendedor", "vende1234", "192.168.1.20").status, 429);
  // Another name from another address is not.
  EXPECT_EQ(login("vendedor", "vende1234", "192.168.1.22").status, 200);

  // Exactly the announced wait, with nothing added: an attempt at that instant is judged again and
  // gets 401, not 429. This sixth failure doubles the wait from 2 to 4 seconds. The held attempts
  // in between did not count, or it would be longer.
  now += std::chrono::seconds(2);
  EXPECT_EQ(login("admin", "otra", "192.168.1.21").status, 401);
  EXPECT_EQ(errorOf(login("admin", "admin1234", "192.168.1.21")),
            "Demasiados intentos fallidos. Espere 4 segundos antes de intentar de nuevo.");
  // Doubling, up to five minutes.
  for (int i = 0; i < 12; ++i) {
    // 300 seconds is the longest wait, so each round is let through and fails anew. From 4 the
    // wait grows through 8, 16, 32, 64, 128 and 256 and is then capped at 300, well before the
    // twelfth round.
    now += std::chrono::seconds(300);
    EXPECT_EQ(login("admin", "otra", "192.168.1.21").status, 401);
  }
  // This address has not been used before, so the wait comes from the name alone.
  EXPECT_EQ(errorOf(login("admin", "admin1234", "192.168.1.23")),
            "Demasiados intentos fallidos. Espere 300 segundos antes de intentar de nuevo.");
  now += std::chrono::seconds(300);
  EXPECT_EQ(login("admin", "admin1234", "192.168.1.23").status, 200);
  // A success starts again from nothing.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("admin", "otra", "192.168.1.24").status, 401);
  EXPECT_EQ(login("admin", "admin1234", "192.168.1.24").status, 200);
}

TEST_F(Hostile, EveryProtectedRouteRefusesEveryTokenThatIsNoLongerASession) {
  auto now = server::SteadyClock::now();
  state_.sessions().setClock([&] { return now; });
  // The order of these steps matters. The first session is ended by signing out, the second ages
  // by the full idle limit, and the valid one is opened only after the clock has moved, so it is
  // still fresh. Reaching exactly kSessionIdleLimit already ends a session.
  const std::string signed_out = admin();
  ASSERT_EQ(call("POST", "/api/auth/logout", "", signed_out).status, 200);
  const std::string idle = admin();
  now += server::kSessionIdleLimit;
  const std::string valid = admin();
  // A user deleted since sign-in, and a role that lost the permission, are
  // checked on each request by the session work of another change; their
  // rows join this table with it.
  struct Token {
    // An absent token and an empty one are different inputs, which is why this is optional and not
    // just a string.
    const char* what;
    std::optional<std::string> token;
  };
  const Token tokens[] = {
      {"no token", std::nullopt},
      {"empty token", std::string()},
      {"malformed token", std::string("Bearer") + std::string(200, 'z')},
      {"signed-out token", signed_out},
      {"token idle for 12 hours", idle},
  };
  struct Route {
    const char* method;
    const char* path;
    const char* body;
    int with_session;  // the status with a valid administrator's session
  };
  // Logout must stay last, because its call with the valid token ends the session that the earlier
  // rows use. The unknown path answers 404 only to a signed-in caller; without a session it gets
  // the same 401 as the others.
  const Route routes[] = {
      {"GET", "/api/products", "", 200},
      {"GET", "/api/movements", "", 200},
      {"POST", "/api/products", R"({"name":"Nuevo"})", 200},
      {"POST", "/api/movements", R"({"productId":"p2","type":"entrada","qty":1})", 200},
      {"POST", "/api/sales", R"({"items":[{"productId":"p2","qty":1}]})", 200},
      {"GET", "/api/otra", "", 404},
      {"POST", "/api/auth/logout", "", 200},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(std::string(route.method) + " " + route.path);
    for (const Token& token : tokens) {
      SCOPED_TRACE(token.what);
      // Taken anew for each token, since the valid call at the end of a previous route may have
      // changed the file.
      const std::string before = fileText();
      // The refusal is checked in two places: from method, path and token alone, before a body is
      // available, and through the full route. Both must give the same status and text.
      for (const bool head_only : {false, true}) {
        if (head_only) {
          const auto refused =
              server::refuseBeforeBody(route.method, route.path, token.token, testing::kFolder, state_);
          ASSERT_TRUE(refused.has_value());
          EXPECT_EQ(refused->status, 401);
          EXPECT_EQ(errorOf(*refused), server::kUnauthorized);
        } else {
          const ApiReply reply = call(route.method, route.path, route.body, token.token);
          EXPECT_EQ(reply.status, 401);
          EXPECT_EQ(errorOf(reply), server::kUnauthorized);
        }
      }
      EXPECT_EQ(fileText(), before);
    }
    // The same request with a good token comes after the refusals and shows that they were due to
    // the token, not to the path or body.
    EXPECT_EQ(call(route.method, route.path, route.body, valid).status, route.with_session);
  }
}

}  // namespace
}  // namespace merkabo
