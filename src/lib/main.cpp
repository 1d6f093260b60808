// Merkabo VIZ Rari: point of sale and stock keeping for a small shop.
//
//   merkabo-viz                        the window (and the mobile server)
//   merkabo-viz --automation           the window, drivable by WebKitWebDriver
//   merkabo-viz invoke <command> [<json arguments> | -]   (- reads them from standard input)
//   merkabo-viz --version

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "lib/application.hpp"
#include "lib/identity.hpp"
#include "lib/webview_environment.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "Uso:\n"
               "  merkabo-viz [--automation]\n"
               "  merkabo-viz invoke <comando> ['<argumentos JSON>' | -]\n"
               "  merkabo-viz --version\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--version") {
    std::printf("%.*s %.*s\n", static_cast<int>(merkabo::identity::kProductName.size()),
                merkabo::identity::kProductName.data(), static_cast<int>(merkabo::identity::kVersion.size()),
                merkabo::identity::kVersion.data());
    return 0;
  }
  if (first == "invoke") {
    if (argc < 3 || argc > 4) return usage();
    std::string args = argc == 4 ? argv[3] : "{}";
    // Arguments of any size (a whole document) come on standard input.
    if (args == "-") args.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    merkabo::Application app;
    return app.runCommand(argv[2], args);
  }
  if (argc > 2 || (argc == 2 && first != "--automation")) return usage();

  // Start-up step 1: before any web view exists.
  merkabo::startup::applyWebViewEnvironment();
  merkabo::Application app;
  return app.runWindow(first == "--automation");
}
