#include "app/application.hpp"

#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/copy_commands.hpp"
#include "app/identity.hpp"
#include "app/page_host.hpp"
#include "app/print_commands.hpp"
#include "app/server_commands.hpp"
#include "app/storage_commands.hpp"
#include "common/json.hpp"
#include "platform/main_loop.hpp"
#include "platform/paths.hpp"
#include "platform/signals.hpp"
#include "platform/window.hpp"
#include "server/server_status.hpp"
#include "services/host_services.hpp"

namespace merkabo {
namespace {

// How long a save already handed over when the window closed may take to land
// (a whole large shop is written in a second or two).
constexpr std::chrono::seconds kLastSaveGrace{15};

// The application identifier of the window for this data folder: the product's
// own followed by a fingerprint of the folder's path, so that two starts on
// one folder meet and starts on different folders (a test's) do not.
std::string applicationIdFor(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::weakly_canonical(folder, error);
  if (error) full = std::filesystem::absolute(folder, error).lexically_normal();
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (const unsigned char c : full.native()) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".f%016llx", static_cast<unsigned long long>(hash));
  return std::string(identity::kApplicationId) + suffix;
}

}  // namespace

Application::Application()
    : store_(platform::dataRoot(),
             platform::dataRootIsShared() ? storage::FileAccess::AsSet : storage::FileAccess::OwnerOnly),
      server_(store_, std::string(identity::kDataFolderName)) {
  addStorageCommands(commands_, store_);
  addCopyCommands(commands_, store_);
  services::addServiceCommands(commands_);
  addServerCommands(commands_, server_);
  addPrintCommands(commands_);
}

platform::WindowSpec mainWindowSpec(bool automation) {
  platform::WindowSpec spec;
  spec.title = identity::kWindowTitle;
  spec.width = identity::kWindowWidth;
  spec.height = identity::kWindowHeight;
  spec.min_width = identity::kWindowMinWidth;
  spec.min_height = identity::kWindowMinHeight;
  spec.application_id = applicationIdFor(platform::dataRoot() / identity::kDataFolderName);
  spec.automation = automation;
  return spec;
}

void Application::removeStaleTemp() {
  // A write cut short by a crash leaves data.tmp behind; it is never data.
  if (auto removed = store_.removeStaleTemp(identity::kDataFolderName); !removed) {
    std::fprintf(stderr, "No se pudo quitar el archivo temporal de una escritura interrumpida: %s\n",
                 removed.error().c_str());
  }
}

int Application::runWindow(bool automation) {
  const platform::WindowSpec spec = mainWindowSpec(automation);
  // Start-up setup, only in the first program on this data folder (a second
  // start brings its window to the front and ends): a data.tmp left by a
  // crash is cleared, then the server for phones starts as
  // start_mobile_server would start it; a failure shows only in its status. A
  // window driven by tests keeps it on this computer.
  CommandPageHost page(commands_);
  const int status = platform::runMainWindow(spec, page, [this, automation] {
    removeStaleTemp();
    // The users for the sign-in form are read while the window and its page
    // load (the whole file, a while on a large shop): the page's own call
    // then finds them ready.
    commands_.invoke("read_db_users", "{\"appKey\":" + json::quote(identity::kDataFolderName) + "}",
                     [](const Result<std::string>&) {});
    if (automation) server_.setBindAddress("127.0.0.1");
    (void)server_.start(identity::kMobileServerPort);
  });
  // The page's last save may still be on its way into the file: let it land.
  // A document command that waits on a lock another program holds gets a
  // while, then it and any other command or phone's request still running
  // are left behind: the window is gone and nothing waits for their answer.
  const bool documents_done = commands_.waitForDocumentCommands(kLastSaveGrace);
  if (!server_.shutDown(std::chrono::seconds(3)) || !documents_done || commands_.busyWorkers() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

int Application::runCommand(std::string_view name, std::string_view args_json) {
  // Commands that need the main loop (dialogs) get one; a display is optional.
  gtk_init_check(nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<Result<std::string>> outcome;
  commands_.invoke(name, std::string(args_json), [&outcome, loop](Result<std::string> result) {
    platform::dispatch([&outcome, loop, result = std::move(result)] {
      outcome.emplace(result);
      g_main_loop_quit(loop);
    });
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  if (outcome->ok()) {
    std::fwrite(outcome->value().data(), 1, outcome->value().size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  std::fprintf(stderr, "%s\n", outcome->error().c_str());
  return 1;
}

int Application::runServer(int port, const std::string& bind_address) {
  removeStaleTemp();
  server_.setBindAddress(bind_address);
  auto started = server_.start(port);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  // Bound to one address, the server is reached only there: the addresses
  // shown are that one, not the LAN address phones would use otherwise.
  server::ServerStatus shown = *started;
  if (!bind_address.empty() && bind_address != "0.0.0.0") server::setAddress(shown, bind_address);
  std::printf("Servidor para teléfonos en marcha, sin ventana.\n");
  std::printf("  HTTP:  %s\n", shown.url.c_str());
  if (shown.httpsUrl) {
    std::printf("  HTTPS: %s\n", shown.httpsUrl->c_str());
  } else {
    std::printf("  HTTPS: no disponible\n");
  }
  const std::string ports = shown.httpsPort
                                ? "puertos " + std::to_string(shown.port) + " y " + std::to_string(*shown.httpsPort)
                                : "puerto " + std::to_string(shown.port);
  std::printf("Escucha en %s, %s. Ctrl+C para detenerlo.\n", bind_address.c_str(), ports.c_str());
  std::fflush(stdout);
  platform::waitForStopSignal();
  const bool finished = server_.shutDown(std::chrono::seconds(3));
  std::printf("Servidor detenido.\n");
  if (!finished) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace merkabo
