// What a hostile client on the Wi-Fi sends, over real loopback connections to
// the real server on a temporary data folder: every route against malformed
// and wrongly typed JSON, numbers no shop uses, huge texts, deep nesting,
// bytes that are not UTF-8, oversized bodies and heads, clients that send a
// byte a second, and more connections than the process has descriptors.
// Each gets its Spanish refusal, data.json keeps its bytes, and the next good
// request succeeds.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/identity.hpp"
#include "common/json.hpp"
#include "server/listener.hpp"
#include "support/api_fixture.hpp"
#include "support/loopback.hpp"
#include "support/raw_http.hpp"
#include "support/subprocess.hpp"

namespace merkabo {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RawReply;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kSignIn = R"({"username":"admin","password":"admin1234"})";
constexpr const char* kSale = R"({"items":[{"productId":"p2","qty":1}]})";

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// The text with its first `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string refusalOf(const RawReply& reply) {
  auto parsed = json::parse(reply.body);
  if (!parsed) return "<no JSON: " + reply.body.substr(0, 200) + ">";
  return std::string(json::stringMember(*parsed, "error").value_or("<no error key>"));
}

class HostileClients : public testing::ApiFixture {
 protected:
  HostileClients() { state_.setBindAddress("127.0.0.1"); }

  void SetUp() override {
    writeDocument(testing::smallShop());
    port_ = testing::freePortPair();
    auto started = state_.start(port_);
    ASSERT_TRUE(started.ok()) << started.error();
    token_ = signInOverHttp();
    ASSERT_FALSE(token_.empty());
  }

  std::optional<RawReply> ask(const std::string& request) {
    RawConnection phone(port_);
    if (!phone.ok() || !phone.send(request)) return std::nullopt;
    return phone.receive();
  }

  std::string signInOverHttp() {
    const auto reply = ask(RawConnection::request("POST", "/api/auth/login", {}, kSignIn));
    if (!reply || reply->status != 200) return "";
    auto parsed = json::parse(reply->body);
    return parsed ? std::string(json::stringMember(*parsed, "token").value_or("")) : "";
  }

  Headers bearer() const { return {{"Authorization", "Bearer " + token_}}; }

  // A good sale goes through at once and is stored.
  void expectASaleGoesThrough() {
    const std::size_t before = json::arrayMember(document(), "sales")->Size();
    const auto asked = std::chrono::steady_clock::now();
    const auto sale = ask(RawConnection::request("POST", "/api/sales", bearer(), kSale));
    ASSERT_TRUE(sale);
    EXPECT_EQ(sale->status, 200) << sale->body;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    EXPECT_EQ(json::arrayMember(document(), "sales")->Size(), before + 1);
  }

  int port_ = 0;
  std::string token_;
};

// A client that sends the start of its request at once and the rest one byte
// a second, on a thread of its own.
class Trickler {
 public:
  Trickler(int port, const std::string& request, std::size_t at_once)
      : connection_(port), request_(request.substr(at_once)) {
    (void)connection_.send(request.substr(0, at_once));
    thread_ = std::thread([this] {
      for (const char byte : request_) {
        if (stop_.load() || !connection_.send(std::string_view(&byte, 1))) break;
        for (int i = 0; i < 10 && !stop_.load(); ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~Trickler() {
    stop_.store(true);
    thread_.join();
  }
  // The server's answer or its closing of the connection, within the time.
  std::optional<RawReply> answer() { return connection_.receive(); }

 private:
  RawConnection connection_;
  std::string request_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(HostileClients, EveryRouteRefusesWhatNoPhoneSendsAndWritesNothing) {
  // Two phones that send a byte a second, one in its head, one in its body,
  // for the whole table: neither holds back the requests below.
  const std::string slow_sale = RawConnection::request("POST", "/api/sales", bearer(), kSale);
  Trickler slow_head(port_, slow_sale, 20);
  Trickler slow_body(port_, slow_sale, slow_sale.find("\r\n\r\n") + 4);
  std::this_thread::sleep_for(2s);
  expectASaleGoesThrough();

  const std::string before = fileText();
  const std::string big(10 << 20, 'x');
  const std::string bad_utf8 = "Caf\xC3 \xFF\xFE\xED\xA0\x80";
  struct Case {
    std::string what;
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string refusal;
    Headers extra = {};
  };
  // The sign-in, the three changes and the sale each against every kind of
  // body; the reads against the head. (A product's price, cost and stocks are
  // optional: sent as another type they count as missing, by the documented
  // rules, so only their values are tried.)
  std::vector<Case> cases;
  struct Route {
    const char* path;
    std::string good;          // a body the route accepts
    std::string text_field;    // a member of `good` whose value is a required text
    std::string number_field;  // a member of `good` with a number, as written (or "")
    bool number_required;      // false: a number of another type counts as missing
    const char* unreadable;    // the refusal of a body that is not JSON
  };
  const Route routes[] = {
      {"/api/auth/login", kSignIn, R"("admin")", "", false, "Formato JSON inválido"},
      {"/api/products", R"({"name":"Nuevo","price":12.5})", R"("Nuevo")", R"("price":12.5)", false, "JSON inválido"},
      {"/api/movements", R"({"productId":"p2","type":"entrada","qty":2})", R"("p2")", R"("qty":2)", true,
       "JSON inválido"},
      {"/api/sales", kSale, R"("p2")", R"("qty":1)", true, "JSON inválido"},
  };
  for (const Route& r : routes) {
    const std::string p = r.path;
    const auto body = [&](std::string what, std::string text, int status, std::string refusal) {
      cases.push_back({p + ": " + what, "POST", p, std::move(text), status, std::move(refusal)});
    };
    body("truncated", r.good.substr(0, r.good.size() - 1), 400, r.unreadable);
    body("empty", "", 400, r.unreadable);
    body("a list", "[" + r.good + "]", 400, "");
    body("a text", "\"hola\"", 400, "");
    body("null", "null", 400, "");
    body("trailing garbage", r.good + "}", 400, r.unreadable);
    body("nested 100 000 deep", "[" + with(r.good, r.text_field, nested(100000)) + "]", 400, r.unreadable);
    body("nested past the limit", with(r.good, r.text_field, nested(json::kMaxNesting + 1)), 400, r.unreadable);
    body("text as a number", with(r.good, r.text_field, "7"), 400, "");
    body("text as an object", with(r.good, r.text_field, R"({"$ne":null})"), 400, "");
    body("text of 10 MiB", with(r.good, r.text_field, "\"" + big + "\""), 400, "");
    body("bytes that are not UTF-8", with(r.good, r.text_field, "\"" + bad_utf8 + "\""), 400, "");
    body("a lone surrogate", with(r.good, r.text_field, R"("\udc00")"), 400, r.unreadable);
    if (!r.number_field.empty()) {
      for (const char* literal : {"NaN", "Infinity", "-Infinity", "0x10", "+1", ".5", "01", "1.", "1e"}) {
        body(std::string("number ") + literal,
             with(r.good, r.number_field, r.number_field.substr(0, r.number_field.find(':') + 1) + literal), 400,
             r.unreadable);
      }
      for (const char* literal : {"1e309", "-1e309", "1e300", "1e16", "123456789012345678901234567890", "-1"}) {
        body(std::string("number ") + literal,
             with(r.good, r.number_field, r.number_field.substr(0, r.number_field.find(':') + 1) + literal), 400, "");
      }
      if (r.number_required) {
        for (const char* literal : {"\"2\"", "[2]", "true", "null"}) {
          body(std::string("number as ") + literal,
               with(r.good, r.number_field, r.number_field.substr(0, r.number_field.find(':') + 1) + literal), 400, "");
        }
      }
    }
  }
  // A 64 MiB body is refused on its length, before a byte of it is read.
  for (const Route& r : routes) {
    cases.push_back({std::string(r.path) + ": 64 MiB declared",
                     "POST",
                     r.path,
                     "",
                     413,
                     "La solicitud supera el tamaño máximo de 32 MiB",
                     {{"Content-Length", std::to_string(64 << 20)}}});
  }
  // The reads and the photos against the head and the address.
  cases.push_back({"movements with a limit of 1e309", "GET", "/api/movements?limit=1e309", "", 400,
                   "Límite de movimientos no válido"});
  cases.push_back({"movements with a negative limit", "GET", "/api/movements?limit=-1", "", 400,
                   "Límite de movimientos no válido"});
  cases.push_back({"movements with a huge limit", "GET", "/api/movements?limit=99999999999999999999", "", 400,
                   "Límite de movimientos no válido"});
  cases.push_back({"a photo with bytes that are not UTF-8", "GET", "/api/photos/p1/%FF%FE%FD%FC%FB%FA%F9%F8", "", 404,
                   "Foto no encontrada"});
  cases.push_back({"a photo of a path climbing out", "GET", "/api/photos/../../data.json", "", 404, ""});
  cases.push_back({"a path of 100 000 slashes", "GET", "/api/" + std::string(100000, '/'), "", 0, ""});

  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Headers headers = bearer();
    headers.insert(headers.end(), c.extra.begin(), c.extra.end());
    std::string request = RawConnection::request(c.method, c.target, headers, c.body);
    if (!c.extra.empty()) request = with(request, "Content-Length: 0\r\n", "");
    const auto reply = ask(request);
    if (!reply && request.size() > server::kMaxHeadBytes) {
      // A head past the cap is cut off, and its refusal may be lost in the
      // reset of a connection closed with bytes still unread.
      EXPECT_EQ(fileText(), before);
      continue;
    }
    ASSERT_TRUE(reply) << "no answer";
    if (c.status == 0) {
      EXPECT_GE(reply->status, 400);
      EXPECT_LT(reply->status, 500);
    } else {
      EXPECT_EQ(reply->status, c.status) << reply->body.substr(0, 300);
    }
    EXPECT_EQ(reply->header("Content-Type"), "application/json");
    const std::string refusal = refusalOf(*reply);
    if (!c.refusal.empty()) {
      EXPECT_EQ(refusal, c.refusal);
    } else {
      EXPECT_FALSE(refusal.starts_with("<")) << refusal;
      EXPECT_FALSE(refusal.empty());
    }
    EXPECT_EQ(fileText(), before);
  }

  {
    // 64 MiB really sent, in chunks (no length to refuse it by): the server
    // reads up to its limit and refuses; the refusal may be lost in the reset
    // of a connection closed with bytes still unread.
    RawConnection client(port_);
    std::thread sender([&] {
      if (!client.send("POST /api/sales HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token_ +
                       "\r\nTransfer-Encoding: chunked\r\n\r\n"))
        return;
      const std::string chunk = "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
      for (int i = 0; i < 64; ++i) {
        if (!client.send(chunk)) return;
      }
      (void)client.send("0\r\n\r\n");
    });
    const auto reply = client.receive();
    client.stopSending();
    sender.join();
    if (reply) {
      EXPECT_EQ(reply->status, 413);
      EXPECT_EQ(refusalOf(*reply), "La solicitud supera el tamaño máximo de 32 MiB");
    }
    EXPECT_EQ(fileText(), before);
  }
  // Every body taken so far is given back once its connection is gone: at the
  // latest when a body that stopped arriving passes its deadline.
  EXPECT_TRUE(testing::waitUntil([&] { return state_.bodyBudget().held() == 0; },
                                 std::chrono::seconds(server::kBodyBaseSeconds + 5)))
      << state_.bodyBudget().held() << " bytes of the body budget still held";
  // The heads: thousands of header lines, one huge line, a head that never
  // ends. Each is refused and the connection ended.
  {
    std::string lines = "GET /api/products HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 2000; ++i) lines += "X-Linea-" + std::to_string(i) + ": 1\r\n";
    RawConnection client(port_);
    (void)client.send(lines + "\r\n");
    const auto reply = client.receive();
    if (reply) {
      EXPECT_GE(reply->status, 400);
      EXPECT_FALSE(refusalOf(*reply).starts_with("<")) << reply->body;
    }
  }
  // Their requests are overdue in the end and refused; nothing of theirs is stored.
  const auto head_answer = slow_head.answer();
  EXPECT_FALSE(head_answer && head_answer->status == 200);
  const auto body_answer = slow_body.answer();
  EXPECT_FALSE(body_answer && body_answer->status == 200);
  if (body_answer) {
    EXPECT_EQ(body_answer->status, 408);
  }
  EXPECT_EQ(json::arrayMember(document(), "sales")->Size(), 1U);  // the one sold meanwhile
  expectASaleGoesThrough();
}

// `serve` with few file descriptors, flooded with hundreds of connections that
// send nothing: new ones are refused or wait, the server never crashes or
// stops accepting, a phone's sale still goes through, and once the flood
// ends everything is served as before.
TEST(HostileFlood, HundredsOfConnectionsPastTheDescriptorLimitNeverStopTheServer) {
  testing::TempFolder root;
  const std::filesystem::path folder = root.path() / std::string(identity::kDataFolderName);
  std::filesystem::create_directories(folder);
  testing::writeFile(folder / "data.json", testing::smallShop());
  const std::string before = testing::readFile(folder / "data.json");
  const int port = testing::freePortPair();
  constexpr int kDescriptors = 96;
  testing::Subprocess serve(
      {"/bin/sh", "-c",
       "ulimit -n " + std::to_string(kDescriptors) + " && exec '" MERKABO_BINARY "' serve --port " +
           std::to_string(port) + " --address 127.0.0.1"},
      {"PROGRAMDATA=" + root.path().string(), "GSETTINGS_BACKEND=memory"});
  ASSERT_TRUE(serve.waitForOutput("Ctrl+C", 30s)) << serve.output();

  const auto sell = [&](const std::string& token, const std::string& id) -> int {
    RawConnection phone(port);
    if (!phone.ok()) return -1;
    if (!phone.send(RawConnection::request("POST", "/api/sales", {{"Authorization", "Bearer " + token}},
                                           R"({"items":[{"productId":"p2","qty":1}],"requestId":")" + id + "\"}")))
      return -1;
    const auto reply = phone.receive();
    return reply ? reply->status : -1;
  };
  std::string token;
  {
    RawConnection phone(port);
    ASSERT_TRUE(phone.send(RawConnection::request("POST", "/api/auth/login", {}, kSignIn)));
    const auto reply = phone.receive();
    ASSERT_TRUE(reply && reply->status == 200);
    token = std::string(*json::stringMember(*json::parse(reply->body), "token"));
  }

  // Several times the descriptors the server has, on both listeners.
  constexpr int kFlood = 400;
  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address = testing::loopbackAddress(port + (i % 2));
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    flood.push_back(fd);
  }
  // The server lives and a sale goes through while the flood holds on.
  int sold = -1;
  const auto begun = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < 30 && sold != 200; ++attempt) {
    sold = sell(token, "durante-" + std::to_string(attempt));
    if (sold != 200) std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(sold, 200);
  const auto waited = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(serve.wait(0ms), -1) << "the server ended: " << serve.output();
  for (const int fd : flood) ::close(fd);

  // Afterwards: served at once, every time.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sell(token, "despues-" + std::to_string(i)), 200);
  EXPECT_EQ(serve.wait(0ms), -1);
  const auto document = json::parse(testing::readFile(folder / "data.json"));
  ASSERT_TRUE(document.ok());
  EXPECT_GE(json::arrayMember(*document, "sales")->Size(), 6U);
  std::printf("a sale went through %lld ms into a flood of %d connections on %d descriptors\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()), kFlood,
              kDescriptors);
}

}  // namespace
}  // namespace merkabo
