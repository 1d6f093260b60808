// The desktop services as the page of the real main window reaches them:
// window.print() (of the page and of an invisible frame, as the receipts
// print) opens GTK's print dialog over the window, and a file dialog asked
// for through the command bridge leaves the window usable and answers the
// page when it closes.
//
// WebKit ignores window.print() in a view driven by WebDriver, so the window
// runs here, in this process, on a display of its own; the test talks to the
// page the way the program's own code does and answers the dialogs itself.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/page_host.hpp"
#include "app/storage_commands.hpp"
#include "commands/commands.hpp"
#include "platform/window.hpp"
#include "services/host_services.hpp"
#include "storage/data_file_store.hpp"
#include "support/desktop_fixtures.hpp"
#include "support/subprocess.hpp"

namespace merkabo {
namespace {

using testing::EnvOverride;
using testing::TempFolder;

std::vector<GtkWindow*> visibleToplevels() {
  std::vector<GtkWindow*> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* item = list; item != nullptr; item = item->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) out.push_back(GTK_WINDOW(item->data));
  }
  g_list_free(list);
  return out;
}

// The first visible top-level window of the GTK type named.
GtkWindow* visibleOfType(const char* type_name) {
  for (GtkWindow* window : visibleToplevels()) {
    if (std::string(G_OBJECT_TYPE_NAME(window)) == type_name) return window;
  }
  return nullptr;
}

// What a script run in the page gave back.
struct PageResult {
  bool done = false;
  std::string value;  // the returned value as JSON
  std::string error;
};

// Runs the real main window and, from its main loop, a list of steps; each is
// polled until it reports that it is done. The window is closed after the
// last step, or when the time is up.
class WindowRun {
 public:
  using Step = std::function<bool()>;

  explicit WindowRun(CommandTable& commands) : host_(commands) {}

  void then(Step step) { steps_.push_back(std::move(step)); }

  // Runs an async function body in the page (promises are awaited).
  std::shared_ptr<PageResult> call(const std::string& body) {
    auto result = std::make_shared<PageResult>();
    auto* keep = new std::shared_ptr<PageResult>(result);
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          std::unique_ptr<std::shared_ptr<PageResult>> slot(static_cast<std::shared_ptr<PageResult>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
          if (value != nullptr) {
            gchar* json = jsc_value_to_json(value, 0);
            (*slot)->value = json != nullptr ? json : "undefined";
            g_free(json);
            g_object_unref(value);
          }
          if (error != nullptr) {
            (*slot)->error = error->message;
            g_error_free(error);
          }
          (*slot)->done = true;
        },
        keep);
    return result;
  }

  GtkWindow* window() const { return window_; }
  int firstInstanceCalls() const { return first_instance_calls_; }

  // Returns false when the steps did not all finish in time.
  bool run() {
    deadline_ = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    g_timeout_add(20, &WindowRun::poll, this);
    status_ = platform::runMainWindow(mainWindowSpec(false), host_, [this] { ++first_instance_calls_; });
    return !timed_out_ && next_ == steps_.size() && status_ == 0;
  }

 private:
  static gboolean poll(gpointer data) {
    auto* self = static_cast<WindowRun*>(data);
    if (self->window_ == nullptr) {
      // The page is ready once the bridge is there.
      for (GtkWindow* window : visibleToplevels()) {
        GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child) && !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(child))) {
          self->window_ = window;
          self->view_ = WEBKIT_WEB_VIEW(child);
        }
      }
      if (self->window_ != nullptr) {
        self->steps_.insert(self->steps_.begin(), [self, ready = std::shared_ptr<PageResult>()]() mutable {
          if (!ready) ready = self->call("return typeof window.merkaboHost === 'object'");
          if (!ready->done) return false;
          if (ready->value == "true") return true;
          ready.reset();
          return false;
        });
      }
    }
    const bool late = g_get_monotonic_time() > self->deadline_;
    while (self->window_ != nullptr && !late && self->next_ < self->steps_.size() && self->steps_[self->next_]()) {
      ++self->next_;
    }
    if (late || (self->window_ != nullptr && self->next_ == self->steps_.size())) {
      self->timed_out_ = late;
      // Dialogs still open go first (a print dialog runs its own loop).
      for (GtkWindow* window : visibleToplevels()) {
        if (GTK_IS_DIALOG(window)) gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
      }
      if (self->window_ != nullptr) gtk_window_close(self->window_);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  CommandPageHost host_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gint64 deadline_ = 0;
  bool timed_out_ = false;
  int status_ = -1;
  int first_instance_calls_ = 0;
};

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::processDisplay();
    // The application registers on the session bus: one of the test's own,
    // kept (like the display) until the process ends.
    static TempFolder bus_folder("merkabo-window-bus-");
    static testing::PrivateBus bus(bus_folder.path());
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    env_.set("PROGRAMDATA", (root_ / "programdata").string());
    env_.set("NO_AT_BRIDGE", "1");
    // No printer system: the print dialog still opens (printing to a file).
    env_.set("CUPS_SERVER", (root_ / "no-cups.sock").string());
  }

  TempFolder root_{"merkabo-window-"};
  EnvOverride env_;
};

TEST_F(RealWindow, WindowPrintOpensTheGtkPrintDialogOverTheWindow) {
  CommandTable commands(1);
  WindowRun run(commands);
  struct Seen {
    bool over_main_window = false;
    bool modal = false;
  };
  std::vector<Seen> dialogs;
  // Notes how a new print dialog sits, then cancels it (nothing is printed). A
  // dialog already answered may still be on screen for a moment: it does not
  // count as the next one.
  auto answerPrintDialog = [&] {
    GtkWindow* dialog = visibleOfType("GtkPrintUnixDialog");
    if (dialog == nullptr || g_object_get_data(G_OBJECT(dialog), "answered") != nullptr) return false;
    g_object_set_data(G_OBJECT(dialog), "answered", GINT_TO_POINTER(1));
    dialogs.push_back({gtk_window_get_transient_for(dialog) == run.window(), gtk_window_get_modal(dialog) != FALSE});
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return true;
  };
  std::shared_ptr<PageResult> page_print;
  std::shared_ptr<PageResult> frame_print;

  run.then([&] {
    page_print = run.call("window.print(); return 'vuelto'");
    return true;
  });
  run.then(answerPrintDialog);
  // The page's print call returns once its dialog closed.
  run.then([&] { return page_print->done; });
  run.then([&] {
    // An invisible frame holding the document to print, as the receipts do.
    frame_print = run.call(
        "const frame = document.createElement('iframe');"
        "frame.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0';"
        "document.body.appendChild(frame);"
        "frame.contentDocument.open();"
        "frame.contentDocument.write('<html><body><h1>Ticket V-0001</h1></body></html>');"
        "frame.contentDocument.close();"
        "frame.contentWindow.focus();"
        "frame.contentWindow.print();"
        "frame.remove();"
        "return 'vuelto'");
    return true;
  });
  run.then(answerPrintDialog);
  run.then([&] { return frame_print->done; });

  ASSERT_TRUE(run.run());
  EXPECT_EQ(page_print->value, "\"vuelto\"");
  EXPECT_EQ(frame_print->value, "\"vuelto\"");
  ASSERT_EQ(dialogs.size(), 2u) << "a print dialog for the page and one for the frame";
  for (const Seen& seen : dialogs) {
    EXPECT_TRUE(seen.over_main_window);
    EXPECT_TRUE(seen.modal);
  }
}

TEST_F(RealWindow, AFileDialogAskedForByThePageLeavesTheWindowUsableAndAnswersWhenItCloses) {
  CommandTable commands(2);
  services::addServiceCommands(commands);
  WindowRun run(commands);
  GtkFileChooser* chooser = nullptr;
  std::shared_ptr<PageResult> save;
  std::shared_ptr<PageResult> meanwhile;
  bool free_dialog = false;

  run.then([&] {
    save = run.call(
        "const all = new Uint8Array(256).map((_, i) => i);"
        "const data = new Uint8Array([...new TextEncoder().encode('año'), ...all]);"
        "return await window.merkaboHost.invoke('save_file', { data, filename: 'V-0001.pdf', filter: 'pdf' })");
    return true;
  });
  run.then([&] {
    GtkWindow* dialog = visibleOfType("GtkFileChooserDialog");
    if (dialog == nullptr) return false;
    chooser = GTK_FILE_CHOOSER(dialog);
    free_dialog = gtk_window_get_transient_for(dialog) == nullptr && gtk_window_get_modal(dialog) == FALSE;
    return true;
  });
  // While it is open the page runs on and other commands are answered.
  run.then([&] {
    meanwhile = run.call("return [6 * 7, await window.merkaboHost.invoke('get_printers', {})]");
    return true;
  });
  bool still_open_meanwhile = false;
  run.then([&] {
    if (!meanwhile->done) return false;
    still_open_meanwhile = !save->done && visibleOfType("GtkFileChooserDialog") != nullptr;
    return true;
  });
  run.then([&] {
    gtk_file_chooser_set_current_folder(chooser, root_.path().c_str());
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    const bool there = current != nullptr && root_.path() == current;
    g_free(current);
    if (!there) return false;
    gtk_file_chooser_set_current_name(chooser, "recibo.pdf");
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT)));
    return true;
  });
  run.then([&] { return save->done; });

  ASSERT_TRUE(run.run());
  EXPECT_TRUE(free_dialog);
  EXPECT_TRUE(still_open_meanwhile);
  EXPECT_EQ(meanwhile->value, "[42,[]]");
  EXPECT_EQ(save->error, "");
  EXPECT_EQ(save->value, "\"" + (root_ / "recibo.pdf").string() + "\"");
  // Every byte value arrives as it was: the bytes travel as the raw body.
  std::string expected = "año";
  for (int i = 0; i < 256; ++i) expected.push_back(static_cast<char>(i));
  EXPECT_EQ(testing::readFile(root_ / "recibo.pdf"), expected);
}

TEST_F(RealWindow, ASecondStartOnTheSameDataFolderBringsTheWindowForwardAndEnds) {
  storage::DataFileStore store(root_ / "programdata");
  CommandTable commands(2);
  addStorageCommands(commands, store);
  WindowRun run(commands);
  std::shared_ptr<PageResult> marked;
  std::unique_ptr<testing::Subprocess> second;
  std::unique_ptr<testing::Subprocess> command_line;
  int second_status = -1;
  int command_status = -1;

  run.then([&] {
    marked = run.call("window.__stillTheSamePage = true; return true");
    return true;
  });
  run.then([&] {
    if (!marked->done) return false;
    // Out of sight (as behind other windows), then the program started again.
    gtk_widget_hide(GTK_WIDGET(run.window()));
    second = std::make_unique<testing::Subprocess>(std::vector<std::string>{MERKABO_BINARY},
                                                   std::vector<std::string>{"GSETTINGS_BACKEND=memory"});
    return true;
  });
  run.then([&] {
    second_status = second->wait(std::chrono::milliseconds(0));
    return second_status != -1;
  });
  // The running window is shown again, the same page in it.
  run.then([&] { return gtk_widget_get_visible(GTK_WIDGET(run.window())) == TRUE; });
  std::shared_ptr<PageResult> same;
  run.then([&] {
    same = run.call("return window.__stillTheSamePage === true");
    return true;
  });
  run.then([&] { return same->done; });
  // A command from the command line still runs on its own meanwhile.
  run.then([&] {
    command_line = std::make_unique<testing::Subprocess>(
        std::vector<std::string>{MERKABO_BINARY, "invoke", "read_db", R"({"appKey":"Merkabo VIZ Rari"})"},
        std::vector<std::string>{"GSETTINGS_BACKEND=memory"});
    return true;
  });
  run.then([&] {
    command_status = command_line->wait(std::chrono::milliseconds(0));
    return command_status != -1;
  });

  ASSERT_TRUE(run.run());
  EXPECT_EQ(second_status, 0) << second->output();
  EXPECT_EQ(same->value, "true");
  EXPECT_EQ(run.firstInstanceCalls(), 1) << "the start-up of the first program runs once";
  EXPECT_EQ(command_status, 0) << command_line->output();
  EXPECT_EQ(command_line->output(), "null\n");
}

// What the bus shows of the folder's program a moment after it was killed: the
// name still owned, and a call to its owner coming back "no reply" as the
// owner goes. Here a connection of the test's own plays that program.
TEST_F(RealWindow, AStartWhileTheFoldersLastProgramStillHoldsTheNameWaitsForItAndRuns) {
  const std::string id = mainWindowSpec(false).application_id;
  const auto connect = [] {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(bus, nullptr) << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return bus;
  };
  const auto owned = [&id](GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    return has == TRUE;
  };

  // SIGTERM once the program runs, or while it still waits for the name
  // (the logout of a session that has just started it): either way it ends
  // cleanly, never killed by the signal.
  for (const bool while_waiting : {false, true}) {
    SCOPED_TRACE(while_waiting ? "SIGTERM while it waits for the name" : "SIGTERM once it runs");
    GDBusConnection* last = connect();
    GDBusConnection* watcher = connect();
    ASSERT_TRUE(last != nullptr && watcher != nullptr);
    GVariant* request =
        g_dbus_connection_call_sync(last, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", id.c_str(), 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(request, nullptr);
    guint32 outcome = 0;
    g_variant_get(request, "(u)", &outcome);
    g_variant_unref(request);
    ASSERT_EQ(outcome, 1u) << "the test's connection owns the name";
    // The first call to it ends the connection unanswered.
    static std::atomic<int> calls{0};
    calls = 0;
    g_dbus_connection_add_filter(
        last,
        [](GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          if (incoming == FALSE || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            return message;
          }
          if (calls++ == 0) g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
          g_object_unref(message);
          return nullptr;
        },
        nullptr, nullptr);

    testing::Subprocess start({MERKABO_BINARY}, {"GSETTINGS_BACKEND=memory"});
    const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    if (while_waiting) {
      // It asked the old owner, which went: it now waits a moment to ask for
      // the name again.
      while (calls == 0 && g_get_monotonic_time() < deadline) g_usleep(1000);
      ASSERT_GE(calls.load(), 1);
      start.signal(SIGTERM);
      const int status = start.wait(std::chrono::seconds(30));
      EXPECT_TRUE(status == 0 || status == 1) << "ended with " << status << ": " << start.output();
    } else {
      // It asked the old owner, then took the name once it was free, and runs.
      bool running = false;
      int ended = -1;
      while (!running && ended == -1 && g_get_monotonic_time() < deadline) {
        running = calls > 0 && g_dbus_connection_is_closed(last) && owned(watcher);
        ended = start.wait(std::chrono::milliseconds(50));
      }
      EXPECT_GE(calls.load(), 1);
      ASSERT_TRUE(running) << "ended with " << ended << ": " << start.output();
      ASSERT_EQ(start.wait(std::chrono::milliseconds(500)), -1) << start.output();
      start.signal(SIGTERM);
      EXPECT_EQ(start.wait(std::chrono::seconds(20)), 0) << start.output();
    }
    g_object_unref(last);
    g_dbus_connection_close_sync(watcher, nullptr, nullptr);
    g_object_unref(watcher);
    // The name is free again for the next case.
    GDBusConnection* probe = connect();
    while (owned(probe) && g_get_monotonic_time() < deadline) g_usleep(10'000);
    g_dbus_connection_close_sync(probe, nullptr, nullptr);
    g_object_unref(probe);
  }
}

}  // namespace
}  // namespace merkabo
