#pragma once
// The main window with the embedded web view that shows the interface.

#include <functional>
#include <string>
#include <string_view>

#include "common/command_reply.hpp"
#include "common/ui_files.hpp"

namespace merkabo::platform {

// What the window's page asks of the program that opens the window: the
// interface files it shows, and the commands it calls. Called on the main
// loop; completions may come on any thread.
class PageHost {
 public:
  virtual ~PageHost() = default;

  // An embedded interface file by its path; null when there is none.
  virtual const ui::UiFile* file(std::string_view path) const = 0;
  // Which way the page reaches each command, as the JSON text the page asks
  // for: {"<name>": {"transport": "message" | "request", "bulk": "<argument>", "binary": bool}}.
  virtual std::string commandTransports() const = 0;
  // A call with JSON arguments and a JSON result.
  virtual void invoke(std::string_view name, std::string args_json, JsonCompletion done) = 0;
  // A call whose bulk argument comes as a raw body, and whose result may
  // carry a bulk text.
  virtual void call(std::string_view name, std::string args_json, BodySource body, Completion done) = 0;
};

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
// runs the main loop until the window is closed. The page's files and calls
// go to `host`. When a program with the same `application_id` runs
// already, brings its window to the front instead and returns 0 at once;
// otherwise calls `first_instance` before the window opens. Returns the
// process exit status.
int runMainWindow(const WindowSpec& spec, PageHost& host, const std::function<void()>& first_instance);

}  // namespace merkabo::platform
