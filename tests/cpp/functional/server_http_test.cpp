// What the HTTP library around the router must not do on its own, over real
// loopback connections: compress replies, read a body by its content type,
// serve a connection kept alive after a stop, or hold bodies without bound.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/ui_files.hpp"
#include "server/api_router.hpp"
#include "support/api_fixture.hpp"
#include "support/gunzip.hpp"
#include "support/loopback.hpp"
#include "support/phone_client.hpp"
#include "support/raw_http.hpp"

namespace merkabo {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The sign-in body of the administrator of the small shop.
constexpr const char* kSignIn = R"({"username":"admin","password":"admin1234"})";

class ServerHttp : public testing::ApiFixture {
 protected:
  ServerHttp() { state_.setBindAddress("127.0.0.1"); }

  void start() {
    writeDocument(testing::smallShop());
    port_ = testing::freePortPair();
    auto started = state_.start(port_);
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(started->httpsPort.has_value());
  }

  static std::unique_ptr<httplib::ClientImpl> client(int port, bool tls) {
    auto out = testing::phoneClient(port, tls);
    out->set_decompress(false);  // the bytes as the server sent them
    return out;
  }

  int port_ = 0;
};

// Nothing is compressed on the fly: an interface file goes out as the gzip
// twin made at build time, and a large catalogue as the packed copy kept with
// its version. Whatever the form, the browser unpacks the same bytes.
TEST_F(ServerHttp, RepliesAreCompressedOnlyFromCopiesMadeAheadAndUnpackToTheSameBytes) {
  start();
  const std::string token = signIn("admin", "admin1234");
  const std::string bearer = "Bearer " + token;
  struct Case {
    std::string target;
    std::string content_type;
    std::string body;
  };
  std::vector<Case> cases = {
      {"/api/products", "application/json", std::string(call("GET", "/api/products", "", token).text())},
      {"/api/movements", "application/json", std::string(call("GET", "/api/movements", "", token).text())},
      {"/api/status", "application/json", std::string(call("GET", "/api/status").text())},
  };
  const ui::UiFile* index = ui::find("index.html");
  ASSERT_NE(index, nullptr);
  const std::string index_bytes(index->bytes.begin(), index->bytes.end());
  cases.push_back({"/", "text/html; charset=utf-8", index_bytes});
  cases.push_back({"/ventas", "text/html; charset=utf-8", index_bytes});
  for (const ui::UiFile& file : ui::files()) {
    cases.push_back({"/" + std::string(file.path), std::string(ui::contentTypeFor(file.path)),
                     std::string(file.bytes.begin(), file.bytes.end())});
  }

  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    auto phone = client(tls ? port_ + 1 : port_, tls);
    // What Chromium sends over HTTPS.
    const httplib::Headers browser = {{"Accept-Encoding", "gzip, deflate, br"}, {"Authorization", bearer}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.target);
      auto reply = phone->Get(c.target.c_str(), browser);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->get_header_value_count("Content-Type"), 1U);
      EXPECT_EQ(reply->get_header_value("Content-Type"), c.content_type);
      EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(reply->body.size()));
      if (reply->has_header("Content-Encoding")) {
        EXPECT_EQ(reply->get_header_value("Content-Encoding"), "gzip");
        if (!c.target.starts_with("/api/")) {
          const std::string path = c.target == "/" || c.target == "/ventas" ? "index.html" : c.target.substr(1);
          EXPECT_NE(ui::find(path + ".gz"), nullptr) << "packed without a twin made at build time";
        }
        EXPECT_TRUE(testing::gunzip(reply->body) == c.body) << "unpacks to other bytes";
      } else {
        EXPECT_TRUE(reply->body == c.body) << reply->body.size() << " bytes instead of " << c.body.size();
      }
    }
    auto refused = phone->Post("/api/auth/login", {{"Accept-Encoding", "gzip, deflate, br"}},
                               R"({"username":"admin","password":"no"})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->get_header_value_count("Content-Encoding"), 0U);
    EXPECT_EQ(refused->body, R"({"error":"Usuario o contraseña incorrectos"})");
  }
}

TEST_F(ServerHttp, AJsonBodyIsReadWhateverContentTypeItComesWith) {
  start();
  for (const char* type : {"application/json", "text/plain", "application/x-www-form-urlencoded", ""}) {
    SCOPED_TRACE(type);
    RawConnection phone(port_);
    ASSERT_TRUE(phone.ok());
    const Headers headers = *type == '\0' ? Headers{} : Headers{{"Content-Type", type}};
    ASSERT_TRUE(phone.send(RawConnection::request("POST", "/api/auth/login", headers, kSignIn)));
    const auto reply = phone.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_TRUE(reply->body.starts_with(R"({"token":")")) << reply->body;
  }
}

// The HTTP library reads a body announced as a form only through its form
// parser: such a request is refused before its body is read, with a reason.
TEST_F(ServerHttp, ABodyAnnouncedAsAFormIsRefusedUnread) {
  start();
  for (const char* type : {"multipart/form-data", "multipart/form-data; boundary=xyz"}) {
    SCOPED_TRACE(type);
    RawConnection phone(port_);
    ASSERT_TRUE(phone.ok());
    ASSERT_TRUE(phone.send(RawConnection::request("POST", "/api/auth/login", {{"Content-Type", type}}, kSignIn)));
    const auto reply = phone.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 415);
    EXPECT_EQ(reply->body,
              R"x({"error":"Envíe los datos como JSON: no se aceptan formularios (multipart/form-data)"})x");
  }
  auto phone = client(port_, false);
  EXPECT_EQ(phone->Post("/api/auth/login", kSignIn, "application/json")->status, 200) << "the server goes on";
}

TEST_F(ServerHttp, AConnectionKeptAliveChangesNothingOnceTheServerStopped) {
  start();
  const std::string token = signIn("admin", "admin1234");
  const std::string sale = R"({"items":[{"productId":"p2","qty":1}]})";
  const Headers auth = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  RawConnection phone(port_);
  ASSERT_TRUE(phone.ok());
  ASSERT_TRUE(phone.send(RawConnection::request("GET", "/api/status")));
  ASSERT_EQ(phone.receive()->status, 200);
  auto secure = client(port_ + 1, true);
  ASSERT_EQ(secure->Get("/api/status")->status, 200);
  const std::string before = fileText();

  ASSERT_TRUE(state_.stop().ok());
  // Both phones still hold their connection.
  ASSERT_TRUE(phone.send(RawConnection::request("POST", "/api/sales", auth, sale)));
  const auto refused = phone.receive();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, R"({"error":"El servidor móvil está detenido"})");
  EXPECT_EQ(refused->header("Content-Type"), "application/json");
  EXPECT_EQ(refused->header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(refused->header("Connection"), "close");
  EXPECT_TRUE(phone.closedByServer());

  auto over_tls = secure->Post("/api/sales", {{"Authorization", "Bearer " + token}}, sale, "application/json");
  ASSERT_TRUE(over_tls);
  EXPECT_EQ(over_tls->status, 503);
  EXPECT_EQ(fileText(), before);
}

TEST_F(ServerHttp, BodiesHeldAtOnceStayWithinTheirBudget) {
  state_.setBodyBudget(64 * 1024);
  start();
  // A slow phone has sent 50 000 bytes of a 60 000-byte body.
  const std::string slow_body = kSignIn + std::string(60000 - std::string(kSignIn).size(), ' ');
  const std::string slow_request =
      RawConnection::request("POST", "/api/auth/login", {{"Content-Type", "application/json"}}, slow_body);
  const std::size_t sent_first = slow_request.size() - slow_body.size() + 50000;
  RawConnection slow(port_);
  ASSERT_TRUE(slow.send(std::string_view(slow_request).substr(0, sent_first)));
  ASSERT_TRUE(testing::waitUntil([&] { return state_.bodyBudget().held() >= 50000; }, 10000ms));

  // Another body that does not fit beside it is refused...
  const std::string other = RawConnection::request("POST", "/api/auth/login", {}, std::string(20000, ' '));
  {
    RawConnection phone(port_);
    ASSERT_TRUE(phone.send(other));
    const auto refused = phone.receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body,
              R"({"error":"El servidor está recibiendo demasiados datos a la vez; intente de nuevo en un momento"})");
  }
  // ... a small one still goes through...
  {
    RawConnection phone(port_);
    ASSERT_TRUE(phone.send(RawConnection::request("POST", "/api/auth/login", {}, kSignIn)));
    EXPECT_EQ(phone.receive()->status, 200);
  }
  // ... and once the slow body is complete and answered, its bytes are free again.
  ASSERT_TRUE(slow.send(std::string_view(slow_request).substr(sent_first)));
  const auto answered = slow.receive();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200) << answered->body;
  ASSERT_TRUE(testing::waitUntil([&] { return state_.bodyBudget().held() == 0; }, 10000ms));
  RawConnection again(port_);
  ASSERT_TRUE(again.send(other));
  const auto judged = again.receive();
  ASSERT_TRUE(judged);
  EXPECT_EQ(judged->status, 400);
  EXPECT_EQ(judged->body, R"({"error":"Formato JSON inválido"})");
}

}  // namespace
}  // namespace merkabo
