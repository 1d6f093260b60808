// Clients that never finish sending, over real loopback connections: none of
// them holds back the phones that do, and none makes the server hold its body
// without a session.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/scope_exit.hpp"
#include "server/api_router.hpp"
#include "server/listener.hpp"
#include "support/api_fixture.hpp"
#include "support/loopback.hpp"
#include "support/raw_http.hpp"

namespace merkabo {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

constexpr const char* kSignIn = R"({"username":"admin","password":"admin1234"})";

class SlowClients : public testing::ApiFixture {
 protected:
  SlowClients() { state_.setBindAddress("127.0.0.1"); }

  void SetUp() override {
    writeDocument(testing::smallShop());
    port_ = testing::freePortPair();
    auto started = state_.start(port_);
    ASSERT_TRUE(started.ok()) << started.error();
  }

  // A phone's whole request on a fresh connection, answered within `limit`.
  std::optional<testing::RawReply> ask(const std::string& request) {
    RawConnection phone(port_);
    if (!phone.ok() || !phone.send(request)) return std::nullopt;
    return phone.receive();
  }

  std::string token() {
    auto reply = ask(RawConnection::request("POST", "/api/auth/login", {}, kSignIn));
    if (!reply || reply->status != 200) return "";
    auto parsed = json::parse(reply->body);
    return parsed ? std::string(json::stringMember(*parsed, "token").value_or("")) : "";
  }

  int port_ = 0;
};

// Whether the server ended the connection within the limit.
bool endedWithin(int fd, std::chrono::milliseconds limit) {
  pollfd watched{fd, POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (::poll(&watched, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
  }
  return false;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = testing::loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(SlowClients, AnOversizedAuthorizationHeaderGetsTheAnswerOfAMissingSession) {
  const std::string long_value = "Bearer " + std::string(10 * 1024, 'a');
  const auto protected_route = ask(RawConnection::request("GET", "/api/products", {{"Authorization", long_value}}));
  ASSERT_TRUE(protected_route);
  EXPECT_EQ(protected_route->status, 401);
  EXPECT_EQ(protected_route->body, R"({"error":"Sesión expirada o no autorizada. Inicie sesión nuevamente."})");
  EXPECT_EQ(protected_route->header("Content-Type"), "application/json");
  // Any other header line the library cannot take gets a readable refusal too.
  const auto other = ask(RawConnection::request("GET", "/api/status", {{"X-Relleno", std::string(10 * 1024, 'x')}}));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 400);
  EXPECT_EQ(other->body, R"({"error":"Solicitud no válida"})");
}

TEST_F(SlowClients, NoBodyIsReadBeforeTheSessionAndTheRouteAreKnown) {
  const std::string session = token();
  ASSERT_FALSE(session.empty());
  struct Case {
    const char* what;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const Case cases[] = {
      {"no token", "/api/sales", {}, 401},
      {"unknown token", "/api/sales", {{"Authorization", "Bearer " + std::string(64, '0')}}, 401},
      {"no such route", "/api/nada", {{"Authorization", "Bearer " + session}}, 404},
      {"an interface path", "/ventas", {}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declares the largest body and sends none of it: the answer comes at once.
    std::string head = "POST " + c.target +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(server::kMaxBodyBytes) +
                       "\r\n";
    for (const auto& [name, value] : c.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    RawConnection client(port_);
    ASSERT_TRUE(client.send(head));
    const auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->header("Connection"), "close");
    EXPECT_EQ(state_.bodyBudget().held(), 0U);
  }
  // Three such uploads at once leave the body budget to the phones.
  std::vector<std::unique_ptr<RawConnection>> uploads;
  for (int i = 0; i < 3; ++i) {
    uploads.push_back(std::make_unique<RawConnection>(port_));
    // The server may refuse and close before all of it is sent.
    (void)uploads.back()->send("POST /api/sales HTTP/1.1\r\nHost: x\r\nContent-Length: 33554431\r\n\r\n" +
                               std::string(1 << 20, ' '));
  }
  const auto sale = ask(RawConnection::request("POST", "/api/sales", {{"Authorization", "Bearer " + session}},
                                               R"({"items":[{"productId":"p2","qty":1}]})"));
  ASSERT_TRUE(sale);
  EXPECT_EQ(sale->status, 200) << sale->body;
}

TEST_F(SlowClients, ClientsThatNeverFinishTheirHeadsAreEndedAndHoldNoPhoneBack) {
  // More connections than a listener has workers, each sending a header line
  // now and then and never the end of its head.
  constexpr int kSlow = 30;
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    const std::string start = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    slow.push_back(fd);
  }
  const auto begun = std::chrono::steady_clock::now();
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling.load()) {
      for (const int fd : slow) ::send(fd, "X-Lento: 1\r\n", 12, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(500ms);
    }
  });
  // The trickle stops and the slow connections close however the test ends.
  const ScopeExit stop([&] {
    trickling.store(false);
    trickle.join();
    for (const int fd : slow) ::close(fd);
  });
  // A phone is still answered in a moment, more than once. The test's phone
  // shares the slow clients' address: while all the workers are taken, its
  // connection may count among that address's surplus and be ended, and it
  // asks again on a new one, as the phone's own client does (a phone on the
  // shop's Wi-Fi has an address of its own).
  for (int i = 0; i < 3; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    auto status = ask(RawConnection::request("GET", "/api/status"));
    if (!status) status = ask(RawConnection::request("GET", "/api/status"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  }
  // Every slow client is ended once its head is overdue.
  int ended = 0;
  for (const int fd : slow) ended += endedWithin(fd, 15s) ? 1 : 0;
  EXPECT_EQ(ended, kSlow);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(server::kHeadDeadlineSeconds + 5));
}

TEST_F(SlowClients, AHeadLargerThanItsLimitEndsTheConnectionWithoutWaitingForItsDeadline) {
  const int fd = connectTo(port_);
  ASSERT_GE(fd, 0);
  std::string lines = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  while (lines.size() < 4 * server::kMaxHeadBytes) lines += "X-Linea: 0123456789\r\n";
  const auto begun = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  while (sent < lines.size()) {
    const ssize_t n = ::send(fd, lines.data() + sent, lines.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  EXPECT_TRUE(endedWithin(fd, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(server::kHeadDeadlineSeconds));
  ::close(fd);
  const auto status = ask(RawConnection::request("GET", "/api/status"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
}

}  // namespace
}  // namespace merkabo
