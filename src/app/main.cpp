// Merkabo VIZ Rari: point of sale and stock keeping for a small shop.
//
//   merkabo-viz                        the window (and the mobile server)
//   merkabo-viz --automation           the window, drivable by WebKitWebDriver
//   merkabo-viz invoke <command> [<json arguments> | -]   (- reads them from standard input)
//   merkabo-viz serve [--port N] [--address A]   only the mobile server
//   merkabo-viz --version

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/application.hpp"
#include "app/identity.hpp"
#include "app/webview_environment.hpp"
#include "platform/signals.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "Uso:\n"
               "  merkabo-viz [--automation]\n"
               "  merkabo-viz invoke <comando> ['<argumentos JSON>' | -]\n"
               "  merkabo-viz serve [--port N] [--address A]\n"
               "  merkabo-viz --version\n");
  return 2;
}

int serveHelp() {
  std::printf(
      "Uso: merkabo-viz serve [--port N] [--address A]\n"
      "\n"
      "Inicia solo el servidor para teléfonos, sin ventana, hasta recibir Ctrl+C\n"
      "(SIGINT) o SIGTERM. Muestra las direcciones HTTP y HTTPS.\n"
      "\n"
      "  --port N      puerto HTTP (por omisión %d); HTTPS usa N + 1\n"
      "  --address A   dirección IPv4 en la que escucha (por omisión 0.0.0.0, todas)\n",
      merkabo::identity::kMobileServerPort);
  return 0;
}

int serve(int argc, char** argv) {
  int port = merkabo::identity::kMobileServerPort;
  std::string address = "0.0.0.0";
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help" || option == "-h") return serveHelp();
    if (i + 1 >= argc) return usage();
    const std::string_view value = argv[++i];
    if (option == "--port") {
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
        std::fprintf(stderr, "Puerto no válido: %.*s\n", static_cast<int>(value.size()), value.data());
        return 2;
      }
    } else if (option == "--address") {
      address = std::string(value);
    } else {
      return usage();
    }
  }
  // Before any thread exists, so that all of them leave the signals to us.
  merkabo::platform::holdStopSignals();
  merkabo::Application app;
  return app.runServer(port, address);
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
  if (first == "serve") return serve(argc, argv);
  if (argc > 2 || (argc == 2 && first != "--automation")) return usage();

  // Start-up step 1: before any web view exists.
  merkabo::startup::applyWebViewEnvironment();
  merkabo::Application app;
  return app.runWindow(first == "--automation");
}
