// Phones over real loopback connections, plain and TLS: a shop made by the
// shared generator, signing in, reading, selling, adjusting and adding
// products, concurrent sales across both listeners, the body limit, the TLS
// versions, and the headless command line.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "server/mobile_server.hpp"
#include "support/loopback.hpp"
#include "support/phone_client.hpp"
#include "support/shared_tools.hpp"
#include "support/subprocess.hpp"
#include "support/temp_folder.hpp"

namespace merkabo {
namespace {

using namespace std::chrono_literals;
// Exercises the server through real sockets and compares its replies with the document it stores.
// The Phones fixture stores a generated shop, then starts a plain listener on port_ and a TLS one
// on port_ + 1, so a test picks its transport by port. Requests go through an httplib client, a
// raw socket or OpenSSL itself, depending on how much of the exchange the test has to control.
// Stock and records are read back through the same store the server was given. HeadlessServe
// stands apart from the fixture: it runs the program as a child process and judges its output,
// replies and exit codes.
constexpr const char* kFolder = "Merkabo VIZ Rari";

// Collects the script's standard output through a shell pipe. If the pipe cannot be opened the
// result is empty, which SetUp turns into a failure.
std::string makeShop(const std::string& preset) {
  const std::string command =
      "python3 '" + (testing::sharedTools() / "make-shop.py").string() + "' --preset " + preset + " --seed 11";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  // fread gives 0 at the end of the output, so a shop longer than the buffer is gathered in
  // several rounds.
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::unique_ptr<httplib::ClientImpl> client(int port, bool tls) {
  return testing::phoneClient(port, tls);
}

// A text that does not parse is recorded as a failure with its first 300 characters, and the
// caller carries on with a default document.
json::Document parse(const std::string& text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text.substr(0, 300);
  return parsed ? std::move(*parsed) : json::Document();
}

class Phones : public ::testing::Test {
 protected:
  Phones() : store_(temp_.path()), state_(store_, kFolder, [] { return std::optional<std::string>("127.0.0.1"); }) {
    state_.setBindAddress("127.0.0.1");
  }

  // The shop is stored before the server starts. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    const std::string shop = makeShop("tiny");
    ASSERT_FALSE(shop.empty());
    ASSERT_TRUE(store_.writeDocumentText(kFolder, shop).ok());
    // The start is given only the first port of the pair; the HTTPS listener takes the one after
    // it.
    port_ = testing::freePortPair();
    auto started = state_.start(port_);
    ASSERT_TRUE(started.ok()) << started.error();
    // A start can succeed with plain HTTP only, so the HTTPS port has to be checked separately.
    ASSERT_TRUE(started->httpsPort.has_value());
  }

  // Reads through the store and not through the server, so a test sees what was really written. A
  // missing or unreadable document becomes an empty text, which parse reports.
  json::Document stored() {
    auto text = store_.readDocumentText(kFolder);
    return parse(text.ok() && *text ? **text : std::string());
  }

  // Returns the session token, or an empty string when sign-in fails. The name and password go
  // into the JSON unescaped, so they must hold no quotes or backslashes. The checks are EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  std::string signIn(httplib::ClientImpl& phone, const std::string& user, const std::string& password) {
    auto reply = phone.Post("/api/auth/login", R"({"username":")" + user + R"(","password":")" + password + "\"}",
                            "application/json");
    EXPECT_TRUE(reply);
    if (!reply) return "";
    EXPECT_EQ(reply->status, 200) << reply->body;
    return std::string(json::stringMember(parse(reply->body), "token").value_or(""));
  }

  // Members are built in this order: the store needs the folder's path and the state needs the
  // store. They are destroyed in reverse, so the server state goes first and the folder last.
  testing::TempFolder temp_;
  storage::DataFileStore store_;
  server::MobileServerState state_;
  int port_ = 0;
};

// Both passes work on the same shop, so the TLS pass starts from what the HTTP pass left. That is
// why the stock is read afresh in each pass and the added product has a different SKU.
TEST_F(Phones, SignInReadSellAdjustAndAddOverHttpAndHttps) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    auto phone = client(tls ? port_ + 1 : port_, tls);
    const std::string token = signIn(*phone, "vendedor", "vende1234");
    const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
    const std::string admin_token = signIn(*phone, "admin", "admin1234");
    const httplib::Headers admin = {{"Authorization", "Bearer " + admin_token}};

    auto catalogue = phone->Get("/api/products", auth);
    ASSERT_TRUE(catalogue);
    ASSERT_EQ(catalogue->status, 200);
    EXPECT_EQ(catalogue->get_header_value("Content-Type"), "application/json");
    const std::string tag = catalogue->get_header_value("ETag");
    const json::Document products = parse(catalogue->body);
    const json::Value& list = *json::arrayMember(products, "products");
    ASSERT_GE(list.Size(), 25U);
    std::string id;
    double stock = 0;
    for (const json::Value& product : list.GetArray()) {
      // The sale below takes 2 units, so the product needs at least that much in stock.
      if (json::numberMember(product, "stock").value_or(0) >= 2) {
        id = std::string(*json::stringMember(product, "id"));
        stock = *json::numberMember(product, "stock");
        break;
      }
    }
    ASSERT_FALSE(id.empty());

    // The same conditional headers are used twice: now, with nothing changed, they give 304; after
    // the sale, adjustment and new product they must give the full list and a new tag.
    httplib::Headers conditional = auth;
    conditional.emplace("If-None-Match", tag);
    EXPECT_EQ(phone->Get("/api/products", conditional)->status, 304);

    auto sale = phone->Post("/api/sales", auth, R"({"items":[{"productId":")" + id + R"(","qty":2}],"payment":"qr"})",
                            "application/json");
    ASSERT_EQ(sale->status, 200) << sale->body;
    auto adjust = phone->Post("/api/movements", admin, R"({"productId":")" + id + R"(","type":"entrada","qty":5})",
                              "application/json");
    ASSERT_EQ(adjust->status, 200) << adjust->body;
    // With a stock of 10, the sale leaves 8 and the entry of 5 brings it to 13, a net change of
    // +3, which the stored document must show too.
    EXPECT_EQ(json::numberMember(parse(adjust->body), "newStock"), stock - 2 + 5);
    const std::string sku = tls ? "E2E-TLS" : "E2E-HTTP";
    auto added = phone->Post("/api/products", auth,
                             R"({"name":"Producto de prueba","sku":")" + sku + R"(","price":3.5})", "application/json");
    ASSERT_EQ(added->status, 200) << added->body;

    auto changed = phone->Get("/api/products", conditional);
    ASSERT_EQ(changed->status, 200);
    EXPECT_NE(changed->body.find(sku), std::string::npos);
    EXPECT_NE(changed->get_header_value("ETag"), tag);

    const json::Document document = stored();
    for (const json::Value& product : json::arrayMember(document, "products")->GetArray()) {
      if (json::stringMember(product, "id") == id) {
        EXPECT_EQ(json::numberMember(product, "stock"), stock + 3);
      }
    }
    // Logging out ends the session on the server: the same header that worked before now gets 401.
    auto out = phone->Post("/api/auth/logout", auth, "", "application/json");
    EXPECT_EQ(out->body, R"({"ok":true})");
    EXPECT_EQ(phone->Get("/api/products", auth)->status, 401);
  }
}

// Four threads make 50 sales each, 200 in all, with threads 1 and 3 on TLS. A lost update would
// leave too much stock, a lost record would lower the counts, and a repeated id would shrink the
// set of distinct ids.
TEST_F(Phones, ConcurrentSalesOnBothListenersLeaveExactStockAndEveryRecord) {
  // Three products with room for every sale.
  json::Document document = stored();
  // New values placed in a document must come from that document's own allocator.
  auto& a = document.GetAllocator();
  std::vector<std::string> ids;
  for (rapidjson::SizeType i = 0; i < 3; ++i) {
    json::Value& product = (*json::arrayMember(document, "products"))[i];
    ids.emplace_back(*json::stringMember(product, "id"));
    json::set(product, "stock", json::Value(1000), a);
  }
  ASSERT_TRUE(store_.writeDocumentText(kFolder, *json::toString(document, json::KeyOrder::AsStored)).ok());
  const std::size_t sales_before = json::arrayMember(document, "sales")->Size();
  const std::size_t movements_before = json::arrayMember(document, "movements")->Size();

  // The quantities 1, 0.5 and 2 are exact in binary, so the final stocks can be compared for
  // equality without a tolerance.
  const std::string body = R"({"items":[{"productId":")" + ids[0] + R"(","qty":1},{"productId":")" + ids[1] +
                           R"(","qty":0.5},{"productId":")" + ids[2] + R"(","qty":2}],"payment":"qr"})";
  constexpr int kThreads = 4;
  constexpr int kSales = 50;
  std::atomic<int> failures{0};
  // Sized before the threads start, and each thread appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<std::string>> sale_ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      const bool tls = t % 2 == 1;
      auto phone = client(tls ? port_ + 1 : port_, tls);
      const std::string token = signIn(*phone, "vendedor", "vende1234");
      const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
      for (int i = 0; i < kSales; ++i) {
        auto reply = phone->Post("/api/sales", auth, body, "application/json");
        // A missing reply counts as a failure as well, and is tested first because there is then
        // no status to read.
        if (!reply || reply->status != 200) {
          ++failures;
          continue;
        }
        const json::Document sale = parse(reply->body);
        sale_ids[t].emplace_back(*json::stringMember(*json::objectMember(sale, "sale"), "id"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  const json::Document after = stored();
  // 200 sales take 200 × 1, 200 × 0.5 and 200 × 2 units, leaving 800, 900 and 600.
  const double expected[] = {1000 - 200, 1000 - 100, 1000 - 400};
  for (int i = 0; i < 3; ++i) {
    for (const json::Value& product : json::arrayMember(after, "products")->GetArray()) {
      if (json::stringMember(product, "id") == ids[i]) {
        EXPECT_EQ(json::numberMember(product, "stock"), expected[i]);
      }
    }
  }
  EXPECT_EQ(json::arrayMember(after, "sales")->Size(), sales_before + kThreads * kSales);
  // Each sale has three items and each item adds one movement: 200 × 3 = 600 more.
  EXPECT_EQ(json::arrayMember(after, "movements")->Size(), movements_before + kThreads * kSales * 3);
  std::set<std::string> distinct;
  for (const auto& list : sale_ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kSales));
}

// Sends raw bytes and returns what arrives before the server closes or 5 s pass.
std::string rawExchange(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = testing::loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // The five seconds apply to each recv. When they run out recv returns -1 and the loop ends with
  // whatever has arrived.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string out;
  char buffer[4096];
  // Stops once a blank line and a closing brace have both arrived, so the server need not close
  // the connection. An interim 100 Continue has the blank line but no brace, so reading goes on to
  // the final reply.
  while (out.find("\r\n\r\n") == std::string::npos || out.find('}') == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The headers announce 40000000 bytes, above 32 MiB (33554432), and no body follows. The refusal
// must therefore come from the headers alone, whether or not the client asks for 100-continue.
TEST_F(Phones, BodiesOverTheLimitAreRefusedWithoutBeingSent) {
  for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
    SCOPED_TRACE(expect);
    const auto before = std::chrono::steady_clock::now();
    const std::string reply =
        rawExchange(port_, std::string("POST /api/sales HTTP/1.1\r\nHost: x\r\n") + expect +
                               "Content-Type: application/json\r\nContent-Length: 40000000\r\n\r\n");
    // A server waiting for the body would keep recv blocked for its full 5 s, so a limit of 3 s
    // tells the two cases apart.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply;
    EXPECT_NE(reply.find("Access-Control-Allow-Origin: *"), std::string::npos);
    EXPECT_NE(reply.find(R"({"error":"La solicitud supera el tamaño máximo de 32 MiB"})"), std::string::npos) << reply;
  }
  // Just under the limit is read (and then judged as JSON).
  auto phone = client(port_, false);
  // 1 << 20 spaces are 1 MiB: accepted by size, then refused with 400 because blank text is not
  // JSON.
  auto reply = phone->Post("/api/auth/login", std::string(1 << 20, ' '), "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
}

// A TLS handshake limited to the given highest version.
bool handshake(int port, int max_version) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SSL_CTX_set_security_level(context.get(), 0);  // let this client offer old versions at all
  // If this client refused the old versions by its own policy, a failed handshake would say
  // nothing about the server.
  SSL_CTX_set_cipher_list(context.get(), "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
  // The minimum stays at TLS 1.0, so the maximum alone decides the best version the server can
  // pick.
  SSL_CTX_set_max_proto_version(context.get(), max_version);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = testing::loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  SSL* ssl = SSL_new(context.get());
  SSL_set_fd(ssl, fd);
  // An OpenSSL client context does not verify certificates by default, so the result depends on
  // the negotiation and not on who signed the certificate.
  const bool ok = SSL_connect(ssl) == 1;
  // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL object does not close it.
  SSL_free(ssl);
  ::close(fd);
  // A failed handshake leaves entries in this thread's error queue, which could confuse later
  // OpenSSL calls.
  ERR_clear_error();
  return ok;
}

// handshake also gives false when it cannot connect, so the two accepted versions come first and
// show that the listener is reachable.
TEST_F(Phones, OnlyTls12And13AreSpoken) {
  EXPECT_TRUE(handshake(port_ + 1, TLS1_3_VERSION));
  EXPECT_TRUE(handshake(port_ + 1, TLS1_2_VERSION));
  EXPECT_FALSE(handshake(port_ + 1, TLS1_1_VERSION));
  EXPECT_FALSE(handshake(port_ + 1, TLS1_VERSION));
}

TEST(HeadlessServe, ServesUntilTerminatedAndExplainsItself) {
  testing::TempFolder temp;
  {
    testing::Subprocess help({MERKABO_BINARY, "serve", "--help"}, {});
    EXPECT_EQ(help.wait(10s), 0);
    EXPECT_NE(help.output().find("Uso: merkabo-viz serve"), std::string::npos);
  }
  const int port = testing::freePortPair();
  testing::Subprocess serve({MERKABO_BINARY, "serve", "--port", std::to_string(port), "--address", "127.0.0.1"},
                            {"PROGRAMDATA=" + temp.path().string(), "GSETTINGS_BACKEND=memory"});
  // Connecting earlier could find no listener yet, so the test waits for this text first.
  ASSERT_TRUE(serve.waitForOutput("Ctrl+C", 20s)) << serve.output();
  // Bound to loopback: the addresses shown are loopback's, not the LAN's.
  EXPECT_NE(serve.output().find("HTTP:  http://127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos)
      << serve.output();
  EXPECT_NE(serve.output().find("HTTPS: https://127.0.0.1:" + std::to_string(port + 1) + "\n"), std::string::npos)
      << serve.output();
  EXPECT_NE(serve.output().find("Escucha en 127.0.0.1, puertos " + std::to_string(port) + " y " +
                                std::to_string(port + 1) + ". Ctrl+C"),
            std::string::npos)
      << serve.output();

  // The test stores no shop in the temporary folder, so the name and currency come from the
  // program itself.
  EXPECT_EQ(client(port, false)->Get("/api/status")->body,
            R"({"businessName":"Merkabo VIZ","currency":"Bs","ok":true,"status":"online"})");
  EXPECT_EQ(client(port + 1, true)->Get("/api/status")->status, 200);

  // A second program cannot take the same ports: it says why and fails.
  testing::Subprocess second({MERKABO_BINARY, "serve", "--port", std::to_string(port), "--address", "127.0.0.1"},
                             {"PROGRAMDATA=" + temp.path().string(), "GSETTINGS_BACKEND=memory"});
  EXPECT_EQ(second.wait(20s), 1);
  EXPECT_NE(second.output().find("No se pudo enlazar el servidor a 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << second.output();

  // SIGTERM must lead to an orderly end: exit code 0, the farewell text and a port that refuses
  // connections.
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.wait(10s), 0) << serve.output();
  EXPECT_NE(serve.output().find("Servidor detenido."), std::string::npos);
  EXPECT_TRUE(testing::refused(port));
}

}  // namespace
}  // namespace merkabo
