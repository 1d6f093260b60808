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
// bridge go to `commands`. Returns the process exit status.
int runMainWindow(const WindowSpec& spec, CommandTable& commands);

}  // namespace merkabo::platform
