// Printing from the page of the real main window: window.print(), of the page
// and of an invisible frame as the receipts use it, opens GTK's print dialog
// over the window. WebKit ignores window.print() in a view driven by
// WebDriver, so this runs the window itself, in this process, on its own
// display, and talks to the page the way the program's own code does.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "desktop_fixtures.hpp"
#include "lib/commands.hpp"
#include "lib/identity.hpp"
#include "platform/window.hpp"

namespace merkabo {
namespace {

using testing::EnvOverride;
using testing::TempFolder;

struct PrintDialogSeen {
  bool transient_for_main_window = false;
  bool modal = false;
};

// Steps taken by the main loop while the window runs.
struct Script {
  enum class Step { WaitForPage, PrintPage, WaitForPagePrint, PrintFrame, WaitForFramePrint, Close, Done };
  Step step = Step::WaitForPage;
  GtkWindow* main_window = nullptr;
  WebKitWebView* view = nullptr;
  bool evaluating = false;
  std::string script_error;
  std::vector<PrintDialogSeen> dialogs;
  gint64 deadline = 0;
  bool timed_out = false;
};

GtkWindow* findMainWindow(WebKitWebView** view) {
  GtkWindow* found = nullptr;
  GList* list = gtk_window_list_toplevels();
  for (GList* item = list; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      found = window;
      *view = WEBKIT_WEB_VIEW(child);
    }
  }
  g_list_free(list);
  return found;
}

GtkWindow* findPrintDialog() {
  GtkWindow* found = nullptr;
  GList* list = gtk_window_list_toplevels();
  for (GList* item = list; item != nullptr; item = item->next) {
    // GTK's print dialog (GtkPrintUnixDialog), by its type name.
    if (std::string(G_OBJECT_TYPE_NAME(item->data)) == "GtkPrintUnixDialog" &&
        gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WINDOW(item->data);
    }
  }
  g_list_free(list);
  return found;
}

void evaluate(Script* script, const char* code) {
  script->evaluating = true;
  webkit_web_view_evaluate_javascript(
      script->view, code, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Script*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
          s->script_error = error->message;
          g_error_free(error);
        }
        s->evaluating = false;
      },
      script);
}

// Answers the print dialog once it shows: notes how it sits over the window,
// then cancels it (nothing is printed).
bool answerPrintDialog(Script* script) {
  GtkWindow* dialog = findPrintDialog();
  if (dialog == nullptr) return false;
  script->dialogs.push_back(
      {gtk_window_get_transient_for(dialog) == script->main_window, gtk_window_get_modal(dialog) != FALSE});
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  return true;
}

gboolean advance(gpointer data) {
  auto* s = static_cast<Script*>(data);
  if (g_get_monotonic_time() > s->deadline && s->step != Script::Step::Done) {
    s->timed_out = true;
    s->step = Script::Step::Close;
  }
  switch (s->step) {
    case Script::Step::WaitForPage:
      s->main_window = findMainWindow(&s->view);
      if (s->main_window != nullptr && !webkit_web_view_is_loading(s->view) &&
          webkit_web_view_get_uri(s->view) != nullptr) {
        s->step = Script::Step::PrintPage;
      }
      break;
    case Script::Step::PrintPage:
      evaluate(s, "window.print(); 'impreso'");
      s->step = Script::Step::WaitForPagePrint;
      break;
    case Script::Step::WaitForPagePrint:
      if (answerPrintDialog(s)) s->step = Script::Step::PrintFrame;
      break;
    case Script::Step::PrintFrame:
      if (s->evaluating) break;  // the page's print call returns once the dialog closed
      // An invisible frame holding the document to print, as the receipts do.
      evaluate(s,
               "const frame = document.createElement('iframe');"
               "frame.style.cssText = 'position:fixed;width:0;height:0;border:0;right:0;bottom:0';"
               "document.body.appendChild(frame);"
               "frame.contentDocument.open();"
               "frame.contentDocument.write('<html><body><h1>Ticket V-0001</h1></body></html>');"
               "frame.contentDocument.close();"
               "frame.contentWindow.focus();"
               "frame.contentWindow.print(); 'impreso'");
      s->step = Script::Step::WaitForFramePrint;
      break;
    case Script::Step::WaitForFramePrint:
      if (answerPrintDialog(s)) s->step = Script::Step::Close;
      break;
    case Script::Step::Close:
      if (s->evaluating && !s->timed_out) break;
      if (s->main_window != nullptr) gtk_window_close(s->main_window);
      s->step = Script::Step::Done;
      return G_SOURCE_REMOVE;
    case Script::Step::Done:
      return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

TEST(WindowPrinting, WindowPrintOpensTheGtkPrintDialogOverTheWindow) {
  testing::processDisplay();
  TempFolder root("merkabo-print-");
  // The application registers on the session bus: one of the test's own,
  // kept (like the display) until the process ends.
  static TempFolder bus_folder("merkabo-print-bus-");
  static testing::PrivateBus bus(bus_folder.path());
  EnvOverride env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  env.set("PROGRAMDATA", (root / "programdata").string());
  env.set("XDG_DATA_HOME", (root / "xdg").string());
  env.set("NO_AT_BRIDGE", "1");
  // No printer system: the dialog still opens (printing to a file).
  env.set("CUPS_SERVER", (root / "no-cups.sock").string());

  Script script;
  script.deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  g_timeout_add(50, advance, &script);

  CommandTable commands(1);
  platform::WindowSpec spec;
  spec.title = identity::kWindowTitle;
  spec.width = identity::kWindowWidth;
  spec.height = identity::kWindowHeight;
  spec.min_width = identity::kWindowMinWidth;
  spec.min_height = identity::kWindowMinHeight;
  spec.application_id = identity::kApplicationId;
  EXPECT_EQ(platform::runMainWindow(spec, commands), 0);

  EXPECT_FALSE(script.timed_out);
  EXPECT_EQ(script.script_error, "");
  ASSERT_EQ(script.dialogs.size(), 2u) << "a print dialog for the page and one for the frame";
  for (const PrintDialogSeen& seen : script.dialogs) {
    EXPECT_TRUE(seen.transient_for_main_window);
    EXPECT_TRUE(seen.modal);
  }
}

}  // namespace
}  // namespace merkabo
