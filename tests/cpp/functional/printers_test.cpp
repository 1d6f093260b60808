// get_printers against a real CUPS scheduler started on a configuration of the
// test's own (two queues printing to /dev/null), and with no scheduler.

#include "platform/printers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "services/host_services.hpp"
#include "support/desktop_fixtures.hpp"

namespace merkabo::services {
namespace {

using testing::Child;
using testing::TempFolder;
using testing::writeText;

std::string ppd(const std::string& nickname_line) {
  return "*PPD-Adobe: \"4.3\"\n"
         "*FormatVersion: \"4.3\"\n"
         "*FileVersion: \"1.0\"\n"
         "*LanguageVersion: English\n"
         "*LanguageEncoding: ISOLatin1\n"
         "*PCFileName: \"MERKABO.PPD\"\n" +
         nickname_line +
         "*cupsVersion: 2.4\n"
         "*cupsFilter: \"application/vnd.cups-raw 0 -\"\n"
         "*OpenUI *PageSize: PickOne\n"
         "*DefaultPageSize: X80MMY200MM\n"
         "*PageSize X80MMY200MM: \"\"\n"
         "*CloseUI: *PageSize\n"
         "*DefaultImageableArea: X80MMY200MM\n"
         "*ImageableArea X80MMY200MM: \"0 0 227 567\"\n"
         "*DefaultPaperDimension: X80MMY200MM\n"
         "*PaperDimension X80MMY200MM: \"227 567\"\n";
}

// The client side of CUPS reads its server, the user's default and the
// system's options from the environment and these folders: all point into the
// test's folder, so the machine's own printers and settings play no part.
void isolateClient(testing::EnvOverride& env, const TempFolder& root, const std::string& server) {
  env.set("CUPS_SERVER", server);
  env.set("CUPS_SERVERROOT", (root / "client").string());
  env.set("HOME", (root / "home").string());
  env.unset("LPDEST");
  env.unset("PRINTER");
  std::filesystem::create_directories(root / "client");
  std::filesystem::create_directories(root / "home");
}

// The scheduler's program: on the search path, or in the system folders an
// ordinary user's search path leaves out. Empty when CUPS's daemon is not
// installed at all.
std::string cupsdProgram() {
  std::vector<std::filesystem::path> folders;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      if (colon != 0) folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* system : {"/usr/sbin", "/usr/local/sbin", "/sbin"}) folders.emplace_back(system);
  for (const auto& folder : folders) {
    const auto candidate = folder / "cupsd";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

class CupsScheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cupsd = cupsdProgram();
    if (cupsd.empty()) GTEST_SKIP() << "cupsd is not installed (Debian package cups-daemon): no scheduler to start";
    const auto& r = root_.path();
    for (const char* sub : {"spool", "cache", "state", "tmp", "ppd"}) std::filesystem::create_directories(r / sub);
    writeText(r / "cups-files.conf", "ServerRoot " + r.string() + "\nRequestRoot " + (r / "spool").string() +
                                         "\nCacheDir " + (r / "cache").string() + "\nStateDir " +
                                         (r / "state").string() + "\nTempDir " + (r / "tmp").string() + "\nAccessLog " +
                                         (r / "access_log").string() + "\nErrorLog " + (r / "error_log").string() +
                                         "\nPageLog " + (r / "page_log").string() + "\nPrintcap " +
                                         (r / "printcap").string() + "\nFileDevice Yes\n");
    writeText(r / "cupsd.conf", "LogLevel warn\nListen " + socket().string() +
                                    "\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n");
    // "Caja" is the default and reports its model; "Almacen" reports none.
    // CUPS lists by name, so the default is not the first entry.
    writeText(r / "printers.conf",
              "<Printer Almacen>\nInfo Almacen\nDeviceURI file:///dev/null\nState Idle\nAccepting Yes\nShared No\n"
              "</Printer>\n"
              "<DefaultPrinter Caja>\nInfo Caja\nDeviceURI file:///dev/null\nState Idle\nAccepting Yes\nShared No\n"
              "</DefaultPrinter>\n");
    writeText(r / "ppd" / "Almacen.ppd", ppd("*NickName: \"\"\n"));
    writeText(r / "ppd" / "Caja.ppd", ppd("*NickName: \"EPSON TM-T20II Receipt\"\n"));

    isolateClient(env_, root_, socket().string());
    Child::Options options;
    options.output = r / "cupsd.out";
    cupsd_.emplace(Child::start(
        {cupsd, "-f", "-c", (r / "cupsd.conf").string(), "-s", (r / "cups-files.conf").string()}, options));
    const bool ready =
        testing::waitUntil([this] { return cupsd_->poll().has_value() || platform::listPrinters().size() == 2; });
    ASSERT_TRUE(ready && !cupsd_->poll())
        << "cupsd did not come up:\n"
        << testing::readFile(root_ / "cupsd.out") << testing::readFile(root_ / "error_log");
  }

  std::filesystem::path socket() const { return root_ / "cups.sock"; }

  TempFolder root_{"merkabo-cups-"};
  testing::EnvOverride env_;
  std::optional<Child> cupsd_;
};

TEST_F(CupsScheduler, ListsEveryQueueInCupsOrderWithDefaultAndModel) {
  CommandTable table(1);
  addServiceCommands(table);
  const auto listed = testing::call(table, "get_printers", "{}");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed.value(), R"([{"name":"Almacen","is_default":false,"driver_name":""},)"
                            R"({"name":"Caja","is_default":true,"driver_name":"EPSON TM-T20II Receipt"}])");

  // The user's own default printer (lpoptions) is the one marked.
  writeText(root_ / "home" / ".cups" / "lpoptions", "Default Almacen\n");
  const auto mine = testing::call(table, "get_printers", "{}");
  ASSERT_TRUE(mine.ok()) << mine.error();
  EXPECT_EQ(mine.value(), R"([{"name":"Almacen","is_default":true,"driver_name":""},)"
                          R"({"name":"Caja","is_default":false,"driver_name":"EPSON TM-T20II Receipt"}])");
}

TEST(NoScheduler, GivesAnEmptyList) {
  TempFolder root("merkabo-nocups-");
  testing::EnvOverride env;
  // A socket path where nothing listens.
  isolateClient(env, root, (root / "nothing-listens.sock").string());
  CommandTable table(1);
  addServiceCommands(table);
  const auto listed = testing::call(table, "get_printers", "{}");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed.value(), "[]");
}

}  // namespace
}  // namespace merkabo::services
