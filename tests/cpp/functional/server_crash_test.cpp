// `serve` killed (SIGKILL) while phones sell: the file always parses to a
// whole document, every sale a phone was told about is in it exactly once,
// the stock agrees with the sales, and the next start reads it and removes a
// data.tmp the kill left behind. A dozen kills here; scripts/crash-serve.sh
// repeats it for long runs.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "app/identity.hpp"
#include "common/json.hpp"
#include "support/api_fixture.hpp"
#include "support/loopback.hpp"
#include "support/phone_client.hpp"
#include "support/subprocess.hpp"
#include "support/temp_folder.hpp"

namespace merkabo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// atoi gives 0 for text that is not a number, so an unset variable, "abc", "0" and "-3" all fall
// back to 12 rounds; "40" gives 40.
int killCount() {
  if (const char* value = std::getenv("MERKABO_CRASH_KILLS"); value != nullptr && std::atoi(value) > 0) {
    return std::atoi(value);
  }
  return 12;
}

TEST(ServeKilled, EveryAcknowledgedSaleSurvivesAndTheNextStartReadsTheFile) {
  testing::TempFolder root;
  const fs::path folder = root.path() / std::string(identity::kDataFolderName);
  fs::create_directories(folder);
  constexpr double kInitialStock = 1000000;
  std::string shop = testing::smallShop();
  const std::string stock = R"("stock":10,)";
  // The stock is raised so that no round runs out of it and has its sales refused. The pattern
  // must occur in the shop's text: if find returned npos, replace would throw std::out_of_range.
  shop.replace(shop.find(stock), stock.size(), R"("stock":1000000,)");
  testing::writeFile(folder / "data.json", shop);

  std::set<std::string> acknowledged;
  int leftovers = 0;
  const int kills = killCount();
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    // Looked at before the start, because start-up removes the file. symlink_status does not
    // follow links, so a dangling link would count as a leftover too.
    const bool stale_temp = fs::exists(fs::symlink_status(folder / "data.tmp"));
    leftovers += stale_temp ? 1 : 0;
    const int port = testing::freePortPair();
    testing::Subprocess serve({MERKABO_BINARY, "serve", "--port", std::to_string(port), "--address", "127.0.0.1"},
                              {"PROGRAMDATA=" + root.path().string(), "GSETTINGS_BACKEND=memory"});
    ASSERT_TRUE(serve.waitForOutput("Ctrl+C", 30s)) << serve.output();
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "data.tmp")));

    auto phone = testing::phoneClient(port, false);
    auto signed_in =
        phone->Post("/api/auth/login", R"({"username":"admin","password":"admin1234"})", "application/json");
    ASSERT_TRUE(signed_in && signed_in->status == 200);
    const std::string token(*json::stringMember(*json::parse(signed_in->body), "token"));
    phone->set_bearer_token_auth(token);

    std::atomic<bool> selling{true};
    // Only this thread touches `acknowledged` while it runs; the main thread reads it after join,
    // so the set needs no lock.
    std::thread seller([&] {
      for (int i = 0; selling.load(); ++i) {
        // The round is part of the id because the data file and `acknowledged` both carry over
        // from round to round: "crash-3-0" must not repeat "crash-2-0".
        const std::string id = "crash-" + std::to_string(round) + "-" + std::to_string(i);
        auto sold = phone->Post("/api/sales", R"({"items":[{"productId":"p2","qty":1}],"requestId":")" + id + "\"}",
                                "application/json");
        // A sale cut off here may or may not have reached the file. Its id is not recorded, so
        // either outcome is accepted.
        if (!sold) break;  // the server is gone
        if (sold->status == 200) acknowledged.insert(id);
      }
    });
    // The delay varies so that kills land at different points of the selling: round 0 waits 150
    // ms, round 3 waits 261, round 6 waits 372, and round 7 is back at 150.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * (round % 7)));
    serve.signal(SIGKILL);
    serve.wait(10s);
    selling.store(false);
    seller.join();

    // Whole, and holding every sale a phone was told about, once.
    auto document = json::parse(testing::readFile(folder / "data.json"));
    ASSERT_TRUE(document.ok()) << document.error();
    std::map<std::string, int> stored;
    int sales = 0;
    for (const json::Value& sale : json::arrayMember(*document, "sales")->GetArray()) {
      ++sales;
      if (auto id = json::stringMember(sale, "requestId")) stored[std::string(*id)] += 1;
    }
    // Checks the ids of all rounds so far, not just this one. operator[] enters a lost id with
    // count 0, so the loop below reports it as well.
    for (const std::string& id : acknowledged) EXPECT_EQ(stored[id], 1) << id;
    for (const auto& [id, count] : stored) EXPECT_EQ(count, 1) << id;
    double left = -1;
    for (const json::Value& product : json::arrayMember(*document, "products")->GetArray()) {
      if (json::stringMember(product, "id") == "p2") left = *json::numberMember(product, "stock");
    }
    // Every sale takes one unit of p2, so 40 stored sales must leave 999960. Unacknowledged sales
    // count too, which catches a sale stored without its stock change.
    EXPECT_EQ(left, kInitialStock - sales);
  }
  // Without a single acknowledged sale the survival checks above would pass while proving nothing.
  EXPECT_GT(acknowledged.size(), 0U);
  std::printf("%d kills, %zu acknowledged sales kept, %d stale data.tmp removed at start-up\n", kills,
              acknowledged.size(), leftovers);
}

}  // namespace
}  // namespace merkabo
