// The status record and the commands' answers when the status cannot be used.

#include "server/server_status.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "server/mobile_server.hpp"
#include "support/temp_folder.hpp"

namespace merkabo {
namespace {

TEST(ServerStatus, SevenKeysInTheirOrder) {
  server::ServerStatus status = server::initialStatus("192.168.0.9");
  // Compares the whole text, so the order of the keys counts as well as their values.
  EXPECT_EQ(server::statusJson(status),
            R"({"running":false,"ip":"192.168.0.9","port":5000,"https_port":5001,"url":"http://192.168.0.9:5000",)"
            R"("https_url":"https://192.168.0.9:5001","error":null})");
  // With no HTTPS port, both https_port and https_url are written as null, although the initial
  // status had an HTTPS address. The new IP must show up in the remaining url too, not only in ip.
  status.httpsPort.reset();
  status.error = "x";
  server::setAddress(status, "10.1.1.1");
  EXPECT_EQ(server::statusJson(status),
            R"({"running":false,"ip":"10.1.1.1","port":5000,"https_port":null,"url":"http://10.1.1.1:5000",)"
            R"("https_url":null,"error":"x"})");
}

TEST(ServerStatus, InitialStatusTakesTheAddressOfThatMomentOrTheFallback) {
  testing::TempFolder temp;
  storage::DataFileStore store(temp.path());
  // A lookup that finds no address gives the loopback fallback, in the stored status and in the
  // current one.
  server::MobileServerState none(store, "d", [] { return std::optional<std::string>(); });
  EXPECT_EQ(none.status().copy()->ip, "127.0.0.1");
  EXPECT_EQ(none.currentStatus(), server::initialStatus("127.0.0.1"));

  std::string address = "192.168.5.5";
  // Captured by reference, so the assignment further down changes what the next lookup returns.
  server::MobileServerState lan(store, "d", [&address] { return std::optional<std::string>(address); });
  EXPECT_EQ(lan.status().copy()->url, "http://192.168.5.5:5000");
  // The status command shows the address of now; the stored status keeps its own.
  address = "192.168.5.99";
  // currentStatus() looks the address up again and rebuilds the URLs from it, while the stored
  // copy still holds 192.168.5.5.
  EXPECT_EQ(lan.currentStatus().httpsUrl, std::optional<std::string>("https://192.168.5.99:5001"));
  EXPECT_EQ(lan.status().copy()->ip, "192.168.5.5");
}

TEST(ServerStatus, AFailedUpdateLeavesTheStatusUnusable) {
  testing::TempFolder temp;
  storage::DataFileStore store(temp.path());
  server::MobileServerState state(store, "d", [] { return std::optional<std::string>("192.168.0.2"); });
  // The exception does not escape update(): it comes back as an error result, and the stored
  // status stays unusable for the calls that follow.
  auto broken = state.status().update([](server::ServerStatus&) { throw std::runtime_error("boom"); });
  EXPECT_EQ(broken.error(), "No se pudo actualizar el estado del servidor");

  EXPECT_EQ(server::statusJson(state.currentStatus()),
            R"({"running":false,"ip":"127.0.0.1","port":5000,"https_port":5001,"url":"http://127.0.0.1:5000",)"
            R"("https_url":"https://127.0.0.1:5001","error":"Error leyendo estado"})");
  // stop() needs the same status, so it reports the update error instead of success; the running
  // flag still reads false.
  auto stopped = state.stop();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "No se pudo actualizar el estado del servidor");
  EXPECT_FALSE(state.runningFlag().load());
}

}  // namespace
}  // namespace merkabo
