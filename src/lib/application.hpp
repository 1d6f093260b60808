#pragma once
// The host process: its shared parts and its ways of running.

#include <string_view>

#include "lib/commands.hpp"
#include "storage/data_file_store.hpp"

namespace merkabo {

class Application {
 public:
  Application();

  storage::DataFileStore& store() { return store_; }
  CommandTable& commands() { return commands_; }

  // The window and its message loop (start-up steps 3 to 5).
  int runWindow(bool automation);

  // One command without a window: prints its JSON result (exit 0) or its
  // failure text (exit 1).
  int runCommand(std::string_view name, std::string_view args_json);

 private:
  storage::DataFileStore store_;
  CommandTable commands_;
};

}  // namespace merkabo
