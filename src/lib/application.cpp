#include "lib/application.hpp"

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "lib/identity.hpp"
#include "lib/storage_commands.hpp"
#include "platform/main_loop.hpp"
#include "platform/paths.hpp"
#include "platform/window.hpp"
#include "services/host_services.hpp"

namespace merkabo {

Application::Application() : store_(platform::dataRoot()) {
  addStorageCommands(commands_, store_);
  services::addServiceCommands(commands_);
}

int Application::runWindow(bool automation) {
  platform::WindowSpec spec;
  spec.title = identity::kWindowTitle;
  spec.width = identity::kWindowWidth;
  spec.height = identity::kWindowHeight;
  spec.min_width = identity::kWindowMinWidth;
  spec.min_height = identity::kWindowMinHeight;
  spec.application_id = identity::kApplicationId;
  spec.automation = automation;
  const int status = platform::runMainWindow(spec, commands_);
  // A command may still wait on a lock held by another program; the window is
  // gone and nothing is waiting for its answer, so do not wait for it either.
  if (commands_.busyWorkers() > 0) {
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
  commands_.invoke(name, args_json, [&outcome, loop](Result<std::string> result) {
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

}  // namespace merkabo
