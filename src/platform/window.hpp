#pragma once
// The main window with the embedded web view that shows the interface.

#include <functional>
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
  // Names the data folder too: one program per folder.
  std::string application_id;
  // Lets WebDriver drive the window (tests).
  bool automation = false;
};

// The paper of the page's next print, in millimetres: GTK's print takes the
// paper from its page setup, never from the page's CSS.
struct PrintPaper {
  double width_mm = 0;
  double height_mm = 0;
  double margin_mm = 0;
};

// Main loop only. The next print of the page uses this paper (its dialog
// opens with it); once used, prints go back to GTK's default.
void setPrintPaper(const PrintPaper& paper);

// Creates the window, loads "index.html" of the embedded interface files and
// runs the main loop until the window is closed. Page calls of the command
// bridge go to `commands`. When a program with the same `application_id` runs
// already, brings its window to the front instead and returns 0 at once;
// otherwise calls `first_instance` before the window opens. Returns the
// process exit status.
int runMainWindow(const WindowSpec& spec, CommandTable& commands, const std::function<void()>& first_instance);

}  // namespace merkabo::platform
