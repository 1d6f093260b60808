#pragma once
// The host process: its shared parts and its ways of running.

#include <string>
#include <string_view>

#include "commands/commands.hpp"
#include "platform/window.hpp"
#include "server/mobile_server.hpp"
#include "storage/data_file_store.hpp"

namespace merkabo {

// The one main window: its title, sizes and identity.
platform::WindowSpec mainWindowSpec(bool automation);

class Application {
 public:
  Application();

  storage::DataFileStore& store() { return store_; }
  CommandTable& commands() { return commands_; }
  server::MobileServerState& mobileServer() { return server_; }

  // The window and its message loop (start-up steps 3 to 5).
  int runWindow(bool automation);

  // One command without a window: prints its JSON result (exit 0) or its
  // failure text (exit 1).
  int runCommand(std::string_view name, std::string_view args_json);

  // Only the mobile server, without a window, until a stop signal (the
  // caller holds the stop signals before constructing the application).
  int runServer(int port, const std::string& bind_address);

 private:
  void removeStaleTemp();

  storage::DataFileStore store_;
  server::MobileServerState server_;  // before commands_: its commands use it
  CommandTable commands_;
};

}  // namespace merkabo
