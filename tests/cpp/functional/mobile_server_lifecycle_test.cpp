// Starting, stopping and reporting the mobile server through its commands,
// with real listeners on loopback.

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <string>
#include <thread>

#include "app/server_commands.hpp"
#include "commands/commands.hpp"
#include "platform/files.hpp"
#include "server/mobile_server.hpp"
#include "support/loopback.hpp"
#include "support/phone_client.hpp"
#include "support/temp_folder.hpp"

namespace merkabo {
namespace {

using namespace std::chrono_literals;
using testing::freePortPair;
using testing::HeldPort;
using testing::refused;
using testing::waitUntil;

// Drives the server's start, stop and status commands and checks both their JSON answers and what
// the ports really do. Commands go through the CommandTable, whose handlers act on state_; a few
// tests call state_ directly for port 0 and for shutdown with a deadline. Answers are compared as
// whole strings, so the order of keys matters. The listeners bind to loopback while the reported
// address is a fixed LAN one, which keeps the two apart in the checks.
class Lifecycle : public ::testing::Test {
 protected:
  Lifecycle()
      : store_(temp_.path()),
        state_(store_, "Merkabo VIZ Rari", [] { return std::optional<std::string>("192.168.1.50"); }) {
    state_.setBindAddress("127.0.0.1");
    addServerCommands(table_, state_);
  }

  // Turns the callback style of invoke into a plain call by blocking until the result is
  // delivered. The callback may hold the promise by reference because this function does not
  // return before then.
  Result<std::string> call(std::string_view name, std::string_view args = "{}") {
    std::promise<Result<std::string>> promise;
    auto future = promise.get_future();
    table_.invoke(name, std::string(args),
                  [&promise](Result<std::string> result) { promise.set_value(std::move(result)); });
    return future.get();
  }

  // Builds the exact status text. For port 6000 it gives https_port 6001 and both URLs; with https
  // false, https_port and https_url are null.
  static std::string running(int port, bool https = true) {
    const std::string p = std::to_string(port);
    const std::string h = std::to_string(port + 1);
    return R"({"running":true,"ip":"192.168.1.50","port":)" + p + R"(,"https_port":)" + (https ? h : "null") +
           R"(,"url":"http://192.168.1.50:)" + p + R"(","https_url":)" +
           (https ? "\"https://192.168.1.50:" + h + "\"" : std::string("null")) + R"(,"error":null})";
  }

  // Uses a new client without keep-alive for each question, so no idle connection stays open to
  // affect a later stop.
  static bool answers(int port, bool tls) {
    auto client = testing::phoneClient(port, tls);
    client->set_keep_alive(false);
    client->set_connection_timeout(2);
    auto reply = client->Get("/api/status");
    return reply && reply->status == 200;
  }

  // table_ comes after state_, which its commands use, so it is destroyed first.
  testing::TempFolder temp_;
  storage::DataFileStore store_;
  server::MobileServerState state_;
  CommandTable table_;
};

TEST_F(Lifecycle, StartAnswersTheRunningStatusAndASecondStartChangesNothing) {
  const int port = freePortPair();
  ASSERT_NE(port, 0);
  auto started = call("start_mobile_server", R"({"port":)" + std::to_string(port) + "}");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, running(port));
  EXPECT_TRUE(answers(port, false));
  EXPECT_TRUE(answers(port + 1, true));
  EXPECT_EQ(*call("get_mobile_server_status"), running(port));
  // The second start asks for port + 7, yet the answer still names the first port.
  EXPECT_EQ(*call("start_mobile_server", R"({"port":)" + std::to_string(port + 7) + "}"), running(port));
}

// A port given as text is refused, and so is 65536, one above the largest valid port. The flag
// shows that neither call started the server.
TEST_F(Lifecycle, ArgumentsAreCheckedBeforeAnythingStarts) {
  EXPECT_EQ(call("start_mobile_server", R"({"port":"5000"})").error(),
            "El argumento «port» del comando start_mobile_server debe ser un número entero entre 0 y 65535 o null");
  EXPECT_FALSE(call("start_mobile_server", R"({"port":65536})").ok());
  EXPECT_FALSE(state_.runningFlag().load());
}

// The port is already held, so the bind fails. The error returned by the command must also stay in
// the status.
TEST_F(Lifecycle, TakenHttpPortFailsWithTheBindTextKeptInTheStatus) {
  HeldPort held(0);
  ASSERT_TRUE(held.ok());
  auto started = call("start_mobile_server", R"({"port":)" + std::to_string(held.port()) + "}");
  ASSERT_FALSE(started.ok());
  const std::string expected =
      "No se pudo enlazar el servidor a 127.0.0.1:" + std::to_string(held.port()) + ": Address already in use";
  EXPECT_EQ(started.error(), expected);
  // After the failed start the status shows 5000 and 5001, not the port that was asked for.
  EXPECT_EQ(*call("get_mobile_server_status"),
            R"({"running":false,"ip":"192.168.1.50","port":5000,"https_port":5001,"url":"http://192.168.1.50:5000",)"
            R"("https_url":"https://192.168.1.50:5001","error":)" +
                json::quote(expected) + "}");
  EXPECT_FALSE(state_.runningFlag().load());
}

// Only the second port of the pair is held. The start still succeeds, and the missing HTTPS shows
// as null fields, not as an error.
TEST_F(Lifecycle, TakenHttpsPortLeavesPlainHttpOnly) {
  const int port = freePortPair();
  HeldPort held(port + 1);
  ASSERT_TRUE(held.ok());
  auto started = call("start_mobile_server", R"({"port":)" + std::to_string(port) + "}");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, running(port, false));
  EXPECT_TRUE(answers(port, false));
}

TEST_F(Lifecycle, StopClosesBothPortsAtOnceAndARestartWorks) {
  const int port = freePortPair();
  ASSERT_TRUE(call("start_mobile_server", R"({"port":)" + std::to_string(port) + "}").ok());
  // A phone holding a kept-alive connection must not keep the server open.
  httplib::Client phone("127.0.0.1", port);
  phone.set_keep_alive(true);
  ASSERT_EQ(phone.Get("/api/status")->status, 200);

  // The phone's connection is still open here, so a stop that waited for it to go idle would
  // overrun the 500 ms.
  const auto before = std::chrono::steady_clock::now();
  auto stopped = call("stop_mobile_server");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  ASSERT_TRUE(stopped.ok());
  std::string expected = running(port);
  // The first "true" in the text is the value of running. Ports and URLs stay as they were after a
  // stop.
  expected.replace(expected.find("true"), 4, "false");
  EXPECT_EQ(*stopped, expected);
  EXPECT_EQ(*call("get_mobile_server_status"), expected);
  // Refusal is polled for up to a second, not demanded the moment the stop command answers.
  EXPECT_TRUE(waitUntil([&] { return refused(port) && refused(port + 1); }, 1000ms));

  // Stopping again only rewrites the same fields.
  EXPECT_EQ(*call("stop_mobile_server"), expected);

  // Reusing the same port shows that the stop released both listeners.
  auto restarted = call("start_mobile_server", R"({"port":)" + std::to_string(port) + "}");
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_EQ(*restarted, running(port));
  EXPECT_TRUE(answers(port, false));
  EXPECT_TRUE(answers(port + 1, true));
}

// The order matters: the lock is taken, the request gets stuck on it, shutdown runs out of time,
// and only then is the lock released so the request can finish.
TEST_F(Lifecycle, ShuttingDownDoesNotWaitForeverOnARequestStuckBehindAnotherProgramsLock) {
  const int port = freePortPair();
  ASSERT_TRUE(state_.start(port).ok());
  // Another program holds the document's lock.
  std::filesystem::create_directories(temp_.path() / "Merkabo VIZ Rari");
  auto lock = platform::FileLock::open(temp_.path() / "Merkabo VIZ Rari" / "data.lock");
  ASSERT_TRUE(lock.ok());
  ASSERT_TRUE(lock->lock(platform::LockMode::Exclusive).ok());

  std::promise<int> answered;
  std::thread phone([&] {
    httplib::Client client("127.0.0.1", port);
    // Longer than the waits below, so the client does not give up while the lock is held. The
    // promise is set even without a reply, as -1, so the test cannot hang on it.
    client.set_read_timeout(30, 0);
    auto reply = client.Get("/api/status");
    answered.set_value(reply ? reply->status : -1);
  });
  auto answer = answered.get_future();
  EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout);  // waiting on the lock

  // False means the 300 ms passed with the request still in progress. The ports must refuse new
  // connections all the same.
  EXPECT_FALSE(state_.shutDown(300ms));
  EXPECT_TRUE(waitUntil([&] { return refused(port) && refused(port + 1); }, 1000ms));
  lock->unlock();
  EXPECT_EQ(answer.get(), 200);  // the request in progress still gets its answer
  phone.join();
  // With the stuck request answered, a second shutdown finds nothing left to wait for and returns
  // true.
  EXPECT_TRUE(state_.shutDown(5000ms));
}

// The URL must carry the port really taken, not the 0 that was asked for.
TEST_F(Lifecycle, PortZeroTakesAFreePortAndReportsIt) {
  auto started = state_.start(0);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_GT(started->port, 0);
  EXPECT_TRUE(answers(started->port, false));
  EXPECT_EQ(started->url, "http://192.168.1.50:" + std::to_string(started->port));
}

}  // namespace
}  // namespace merkabo
