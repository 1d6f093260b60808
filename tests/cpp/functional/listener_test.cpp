#include "server/listener.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace merkabo::server {
namespace {

// This process's descriptors of TCP sockets whose local port is `port`
// (listening or connected). Other tests' threads may open and close
// descriptors of their own meanwhile: only these are counted.
std::size_t socketsOnPort(int port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
  }
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9))) ++count;
  }
  return count;
}

Result<std::unique_ptr<Listener>> openOn(int port) {
  return Listener::open(
      "127.0.0.1", port, nullptr,
      [](const httplib::Request&, std::string_view, httplib::Response& response) {
        response.status = 200;
        response.set_content("{}", "application/json");
      },
      nullptr, std::make_shared<BodyBudget>(kBodyBudgetBytes));
}

enum class Order { NeverStarted, StartedThenStopped, StoppedThenStarted };

class ListenerSocket : public ::testing::TestWithParam<Order> {};

// However its start and stop come, a listener ends its accept loop, lets go of
// its socket (the port can be bound again) and leaves no descriptor behind.
TEST_P(ListenerSocket, IsLetGoOfWhateverTheOrderOfStartAndStop) {
  int port = 0;
  {
    auto opened = openOn(0);
    ASSERT_TRUE(opened.ok()) << opened.error();
    std::unique_ptr<Listener> listener = std::move(opened).value();
    port = listener->port();
    ASSERT_GE(socketsOnPort(port), 1U) << "the listening socket is seen";
    switch (GetParam()) {
      case Order::NeverStarted:
        listener->stop();
        break;
      case Order::StartedThenStopped: {
        listener->start();
        httplib::Client phone("127.0.0.1", port);
        ASSERT_EQ(phone.Get("/api/status")->status, 200);
        listener->stop();
        break;
      }
      case Order::StoppedThenStarted:
        listener->stop();
        listener->start();
        break;
    }
    listener->join();
  }
  EXPECT_EQ(socketsOnPort(port), 0U);
  auto again = openOn(port);
  EXPECT_TRUE(again.ok()) << "the port is still taken: " << again.error();
}

INSTANTIATE_TEST_SUITE_P(Orders, ListenerSocket,
                         ::testing::Values(Order::NeverStarted, Order::StartedThenStopped, Order::StoppedThenStarted));

// Replies go out as the server made them: a client that accepts compression
// gets a JSON reply uncompressed, byte for byte.
TEST(ListenerReplies, AreNotCompressedByTheLibrary) {
  auto opened = Listener::open(
      "127.0.0.1", 0, nullptr,
      [](const httplib::Request&, std::string_view, httplib::Response& response) {
        response.status = 200;
        response.set_content(std::string(20000, 'a'), "application/json");
      },
      nullptr, std::make_shared<BodyBudget>(kBodyBudgetBytes));
  ASSERT_TRUE(opened.ok());
  std::unique_ptr<Listener> listener = std::move(opened).value();
  listener->start();
  httplib::Client phone("127.0.0.1", listener->port());
  phone.set_decompress(false);
  for (const char* accepted : {"gzip", "br", "gzip, deflate, br"}) {
    SCOPED_TRACE(accepted);
    const auto reply = phone.Get("/api/products", {{"Accept-Encoding", accepted}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->get_header_value_count("Content-Encoding"), 0U);
    EXPECT_EQ(reply->body, std::string(20000, 'a'));
  }
  listener->stop();
  listener->join();
}

}  // namespace
}  // namespace merkabo::server
