// save_file and open_file with the real GTK file chooser on an Xvfb display of
// the test's own: the test finds the dialog the command opened, checks what it
// offers, then picks a file or cancels through the dialog's own buttons.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "services/host_services.hpp"
#include "support/desktop_fixtures.hpp"

namespace merkabo::services {
namespace {

using testing::PendingCall;
using testing::readFile;
using testing::TempFolder;
using testing::writeText;

// Starts commands from a CommandTable as pending calls, finds the dialogs they open among GTK's
// visible top-level windows, and answers them through their own widgets before waiting for the
// result. Content goes to save_file as a JSON array of byte values, and results come back as JSON
// text. A dialog is recognised only by being open in this process, so one left over would be taken
// for that of the next test, and TearDown cancels whatever remains. Clicks are queued for the main
// loop, which has to turn for a dialog to answer. The last test runs the program itself without a
// display.
std::string bytesArray(const std::string& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ",";
    // Without the cast a byte above 127 would come out negative where char is signed: 0xC3 has to
    // give 195, not -61.
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

// GTK hands over the list but not the windows in it, so only the list is freed, and the returned
// pointers are good only while their windows exist.
std::vector<GtkWindow*> visibleToplevels() {
  std::vector<GtkWindow*> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* item = list; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window))) out.push_back(window);
  }
  g_list_free(list);
  return out;
}

std::vector<GtkFileChooser*> openChoosers() {
  std::vector<GtkFileChooser*> out;
  for (GtkWindow* window : visibleToplevels()) {
    // The type check leaves out message dialogs such as the question before replacing a file, so
    // they do not disturb the count.
    if (GTK_IS_FILE_CHOOSER_DIALOG(window)) out.push_back(GTK_FILE_CHOOSER(window));
  }
  return out;
}

// Waits for the number of open file dialogs to reach `count`; the newest last.
std::vector<GtkFileChooser*> waitForChoosers(std::size_t count) {
  // The outcome of the wait is not checked here. Callers notice a dialog that never came by the
  // size of the list, or by at(0), which throws when it is empty.
  testing::waitUntil([count] { return openChoosers().size() == count; });
  return openChoosers();
}

// Clicks from the main loop rather than from here: a click may run a nested
// loop (the replace confirmation) that the test must be able to answer.
void clickLater(GtkFileChooser* chooser, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), response);
  ASSERT_NE(button, nullptr);
  // Runs once, since the callback removes its own source. Only the bare pointer is kept, so the
  // dialog must stay open until the main loop gets to it.
  g_idle_add(
      [](gpointer data) -> gboolean {
        gtk_button_clicked(GTK_BUTTON(data));
        return G_SOURCE_REMOVE;
      },
      button);
}

// Asks the filter about a name without needing a file. The contains field tells GTK which members
// are filled in, and a rule that needs another one, such as the MIME type, does not match.
bool filterMatches(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info) != FALSE;
}

// Sample names the filter must let through and sample names it must hold back; an empty hidden
// list means there is nothing to check on that side.
struct OfferedFilter {
  std::string name;
  std::vector<std::string> shown, hidden;
};

void expectOnlyFilter(GtkFileChooser* chooser, const OfferedFilter& expected) {
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  auto* filter = GTK_FILE_FILTER(filters->data);
  // Frees the list alone: the filter belongs to the chooser and stays valid for the checks below.
  g_slist_free(filters);
  // Being listed is not enough; the filter must also be the active one, or the dialog would open
  // without applying it.
  EXPECT_EQ(gtk_file_chooser_get_filter(chooser), filter);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), expected.name.c_str());
  for (const auto& name : expected.shown) EXPECT_TRUE(filterMatches(filter, name.c_str())) << name;
  for (const auto& name : expected.hidden) EXPECT_FALSE(filterMatches(filter, name.c_str())) << name;
}

// Modal to nothing and owned by nothing.
void expectFree(GtkFileChooser* chooser, const char* title) {
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), title);
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(chooser)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), nullptr);
}

// GTK returns a new string that the caller frees, or null when nothing is selected, which becomes
// an empty text here so that polling can simply compare.
std::string chooserFilename(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

// Moves the dialog to a folder and waits until it is there: a Save pressed
// before that would be weighed against the previous folder's state (GTK then
// even skips its question before replacing a file).
void chooseFolder(GtkFileChooser* chooser, const std::filesystem::path& folder) {
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  ASSERT_TRUE(testing::waitUntil([&] {
    // Each poll receives its own copy of the folder name, or null, and so frees it every time.
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    const bool there = current != nullptr && folder == current;
    g_free(current);
    return there;
  }));
}

// Picks an existing file in an open dialog and accepts it.
void openThrough(GtkFileChooser* chooser, const std::filesystem::path& file) {
  // The selection happens later, from the main loop, so a click right after this call could accept
  // the dialog with nothing selected.
  gtk_file_chooser_set_filename(chooser, file.c_str());
  // The folder loads first; the file is selected once it is listed.
  ASSERT_TRUE(testing::waitUntil([&] { return chooserFilename(chooser) == file.string(); }));
  clickLater(chooser, GTK_RESPONSE_ACCEPT);
}

class FileDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The display has to exist before GTK is initialised, since gtk_init_check connects to it and
    // reports failure when there is none.
    testing::processDisplay();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  void SetUp() override { addServiceCommands(table_); }

  void TearDown() override {
    // No dialog of one test stays open into the next.
    for (GtkFileChooser* chooser : openChoosers()) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    // A response is only handled as the main loop turns, so this waits until the cancelled dialogs
    // are really gone.
    testing::waitUntil([] { return openChoosers().empty(); });
  }

  TempFolder folder_{"merkabo-dialogs-"};
  CommandTable table_{2};
};

TEST_F(FileDialogs, SaveOffersOneFilterAndTheProposedNameThenWritesTheChosenFile) {
  struct Case {
    std::string filter, filename;
    OfferedFilter offered;
    std::string chosen;
  };
  // The upper-case names need a match that ignores case, while "a.csv.bak" and "csv" without a dot
  // show that the name must end in the extension, dot included.
  const Case cases[] = {
      {"csv",
       "productos.csv",
       {"CSV", {"productos.csv", "VENTAS.CSV"}, {"productos.pdf", "a.csv.bak", "csv"}},
       "inventario.csv"},
      {"json", "respaldo-2024.json", {"JSON", {"x.json", "RESPALDO.JSON"}, {"x.csv", "x.jsonl"}}, "copia.json"},
      {"pdf", "V-0007.pdf", {"PDF", {"V-0007.pdf", "REPORTE.PDF"}, {"x.csv", "x.json"}}, "V-0007.pdf"},
      // Every other value, upper-case PDF included, is the PDF filter.
      {"PDF", "reporte-ventas.pdf", {"PDF", {"a.pdf"}, {"a.csv"}}, "reporte.pdf"},
      {"CSV", "catálogo año.pdf", {"PDF", {"a.pdf"}, {"a.csv"}}, "catálogo año.pdf"},
  };
  // The length is given because the literal holds a zero byte, where the plain constructor would
  // stop; the bytes saved are not meant to be text.
  const std::string bytes("l\xc3\xadnea;1\r\n\0\xff", 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + " " + c.filename);
    PendingCall call(
        table_, "save_file",
        R"({"data":)" + bytesArray(bytes) + R"(,"filename":")" + c.filename + R"(","filter":")" + c.filter + R"("})");
    const auto choosers = waitForChoosers(1);
    ASSERT_EQ(choosers.size(), 1u);
    GtkFileChooser* chooser = choosers[0];
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    expectFree(chooser, "Guardar como");
    expectOnlyFilter(chooser, c.offered);
    // Read before the folder and the name are changed, while it is still the proposal made by the
    // command.
    gchar* proposed = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(proposed, c.filename.c_str());
    g_free(proposed);

    chooseFolder(chooser, folder_.path());
    // In most cases this differs from the proposed name, so the path returned has to come from the
    // dialog and not from the arguments.
    gtk_file_chooser_set_current_name(chooser, c.chosen.c_str());
    clickLater(chooser, GTK_RESPONSE_ACCEPT);
    const auto result = call.wait();
    ASSERT_TRUE(result.ok()) << result.error();
    const auto path = folder_ / c.chosen;
    EXPECT_EQ(result.value(), jsonText(std::string_view(path.string())));
    EXPECT_EQ(readFile(path), bytes);
  }
}

TEST_F(FileDialogs, SaveOverAnExistingFileAsksFirstThenReplacesItsContent) {
  const auto path = folder_ / "productos.csv";
  // Longer than the five bytes that replace it, so a file written over without being cut would
  // keep a visible tail.
  writeText(path, "contenido anterior que es más largo que el nuevo");
  PendingCall call(table_, "save_file", R"({"data":[110,117,101,118,111],"filename":"productos.csv","filter":"csv"})");
  GtkFileChooser* chooser = waitForChoosers(1).at(0);
  chooseFolder(chooser, folder_.path());
  gtk_file_chooser_set_current_name(chooser, "productos.csv");
  // The dialog's own question: confirm the replacement when it shows.
  bool asked = false;
  // Must be in place before the click: the question runs its own nested loop inside the click, and
  // the timer keeps firing there every 10 ms until it finds the message dialog and answers it.
  g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        for (GtkWindow* window : visibleToplevels()) {
          if (GTK_IS_MESSAGE_DIALOG(window)) {
            *static_cast<bool*>(data) = true;
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT);
            return G_SOURCE_REMOVE;
          }
        }
        return G_SOURCE_CONTINUE;
      },
      &asked);
  clickLater(chooser, GTK_RESPONSE_ACCEPT);
  const auto result = call.wait();
  ASSERT_TRUE(result.ok()) << result.error();
  // Without this check the test would also pass if the file were replaced with no question asked.
  EXPECT_TRUE(asked);
  EXPECT_EQ(result.value(), jsonText(std::string_view(path.string())));
  EXPECT_EQ(readFile(path), "nuevo");
}

TEST_F(FileDialogs, CancellingGivesAnEmptyPathOrNullAndWritesNothing) {
  PendingCall save(table_, "save_file", R"({"data":[1,2,3],"filename":"productos.csv","filter":"csv"})");
  GtkFileChooser* chooser = waitForChoosers(1).at(0);
  // Points the dialog at the temporary folder, so a file written in spite of the cancel would turn
  // up in the check below.
  chooseFolder(chooser, folder_.path());
  clickLater(chooser, GTK_RESPONSE_CANCEL);
  const auto saved = save.wait();
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The two commands report a cancel differently: saving gives a JSON string that is empty,
  // opening gives null.
  EXPECT_EQ(saved.value(), "\"\"");
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));

  PendingCall open(table_, "open_file", R"({"filter":"json"})");
  clickLater(waitForChoosers(1).at(0), GTK_RESPONSE_CANCEL);
  const auto opened = open.wait();
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value(), "null");
}

TEST_F(FileDialogs, OpenOffersOneFilterAndReturnsTheChosenFilesText) {
  struct Case {
    std::string filter;
    OfferedFilter offered;
    std::string file;
  };
  // Only the exact lower-case "json" narrows the list; "JSON" falls into the general filter, where
  // even a name without an extension or with a leading dot is shown.
  const Case cases[] = {
      {"json", {"JSON", {"respaldo.json", "RESPALDO.JSON"}, {"respaldo.txt", "json", "a.json~"}}, "RESPALDO.JSON"},
      // Anything else offers every file.
      {"txt", {"Archivos", {"notas.txt", "sin-extension", "respaldo.json", ".oculto"}, {}}, "notas"},
      {"JSON", {"Archivos", {"x.pdf", "x.json"}, {}}, "lista.csv"},
  };
  // The text comes back unchanged, byte order mark and line ends included.
  const std::string text = "\xef\xbb\xbf{\"products\":[],\"nota\":\"año ñ €\"}\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // Written before the command starts, so the file is already there when the dialog lists the
    // folder.
    writeText(folder_ / c.file, text);
    PendingCall call(table_, "open_file", R"({"filter":")" + c.filter + R"("})");
    GtkFileChooser* chooser = waitForChoosers(1).at(0);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
    expectFree(chooser, "Abrir");
    expectOnlyFilter(chooser, c.offered);
    openThrough(chooser, folder_ / c.file);
    const auto result = call.wait();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), jsonText(std::string_view(text)));
  }
}

TEST_F(FileDialogs, OpeningAFileThatIsNotUtf8TextFails) {
  const auto path = folder_ / "foto.json";
  // The byte 0xFF cannot occur in UTF-8, so the file must be refused although its extension passes
  // the filter.
  writeText(path, std::string("{\"a\":\"\xff\xd8\xff\xe0\"}", 11));
  PendingCall call(table_, "open_file", R"({"filter":"json"})");
  openThrough(waitForChoosers(1).at(0), path);
  const auto result = call.wait();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "El archivo «" + path.string() + "» no contiene texto UTF-8 válido");
}

TEST_F(FileDialogs, DialogsBlockNothingAndSeveralCanBeOpenAtOnce) {
  PendingCall save(table_, "save_file", R"({"data":[65],"filename":"uno.pdf","filter":"pdf"})");
  waitForChoosers(1);
  // While the dialog is open the main loop keeps serving other commands.
  PendingCall printers(table_, "get_printers", "{}");
  // This call can finish only if the open dialog does not hold up the commands that come after it.
  EXPECT_TRUE(printers.wait().ok());
  PendingCall open(table_, "open_file", R"({"filter":"json"})");
  const auto both = waitForChoosers(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_FALSE(save.done());
  EXPECT_FALSE(open.done());
  for (GtkFileChooser* chooser : both) {
    // The dialogs are told apart by their action, so the test does not depend on the order in
    // which GTK lists them.
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_OPEN) clickLater(chooser, GTK_RESPONSE_CANCEL);
  }
  EXPECT_EQ(open.wait().value(), "null");
  // Cancelling one dialog must not settle the call that waits on the other.
  EXPECT_FALSE(save.done());
  GtkFileChooser* remaining = waitForChoosers(1).at(0);
  chooseFolder(remaining, folder_.path());
  // No name is set here, so the file takes the proposed one, uno.pdf, and byte 65 makes its
  // content "A".
  clickLater(remaining, GTK_RESPONSE_ACCEPT);
  const auto saved = save.wait();
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(readFile(folder_ / "uno.pdf"), "A");
}

// Uses no fixture and starts a separate process, because this one may already be connected to the
// display that the other tests set up.
TEST(FileDialogsWithoutDisplay, FailWithAClearText) {
  TempFolder root("merkabo-nodisplay-");
  for (const std::string command : {"save_file", "open_file"}) {
    SCOPED_TRACE(command);
    testing::Child::Options options;
    options.output = root / "out.txt";
    // Both display variables matter, since GTK can connect through X11 or Wayland. PROGRAMDATA
    // keeps the data folder of the program inside the temporary root.
    options.env = {
        {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"PROGRAMDATA", (root / "programdata").string()}};
    testing::Child program = testing::Child::start(
        {MERKABO_BINARY, "invoke", command, R"({"data":[1],"filename":"a.pdf","filter":"pdf"})"}, options);
    // The program has to end before its output is read, or the file might still be incomplete.
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(readFile(root / "out.txt"),
              "No se puede mostrar el diálogo de archivos: no hay una pantalla disponible\n");
  }
}

}  // namespace
}  // namespace merkabo::services
