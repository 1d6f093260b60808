#pragma once
// The main window with the embedded web view that shows the interface.

#include <string>

namespace merkabo {
class CommandTable;
}

namespace merkabo::platform {

struct WindowSpec {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string application_id;
  // Lets WebDriver drive the window (tests).
  bool automation = false;
};

// Creates the window, loads "index.html" of the embedded interface files and
// runs the main loop until the window is closed. Page calls of the command
// bridge go to `commands`. Returns the process exit status.
int runMainWindow(const WindowSpec& spec, CommandTable& commands);

}  // namespace merkabo::platform
