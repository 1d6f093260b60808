// The desktop-service commands' own rules: dialog filters, shared file names,
// which links may open and how results are shaped. The desktop itself is
// replaced by recorders here; the functional tests use the real one.

#include "services/host_services.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands/commands.hpp"

namespace merkabo::services {
namespace {

// Runs a command to its end. Commands that start on the main loop are
// dispatched to the default main context, which is turned here meanwhile.
Result<std::string> call(CommandTable& table, std::string_view name, std::string_view args) {
  // The callback refers to this local promise, so the function may not return before the reply has
  // come. A command has to reply exactly once: a second set_value would throw.
  std::promise<Result<std::string>> promise;
  auto future = promise.get_future();
  table.invoke(name, std::string(args),
               [&promise](Result<std::string> result) { promise.set_value(std::move(result)); });
  // Each turn waits up to 1 ms for the reply and then runs one round of the main context without
  // blocking. Waiting on the future alone would hang for a command queued on that context, because
  // this thread is the one that has to turn it.
  while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
  }
  return future.get();
}

// A desktop that records what it is asked and opens nothing.
struct RecordingDesktop {
  // Held while open_uri looks at open_failure and appends to opened. The tests read opened without
  // it, but only once call has handed them the reply.
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<platform::PrinterInfo> printers;
  // When set, open_uri fails with this text and records no link.
  std::optional<std::string> open_failure;

  // The lambdas for links and printers keep a pointer to this recorder, so it has to outlive the
  // command table that receives the desktop. The tests declare the recorder first, which makes it
  // the last to be destroyed.
  Desktop desktop() {
    Desktop d;
    d.open_uri = [this](const std::string& uri) -> Result<void> {
      std::lock_guard guard(mutex);
      if (open_failure) return fail(*open_failure);
      opened.push_back(uri);
      return {};
    };
    d.show_in_file_manager = [](const std::filesystem::path&) -> Result<void> { return fail("sin gestor"); };
    // Reads the list at the time of the call and returns a copy, so a test can change printers
    // between two commands.
    d.list_printers = [this] { return printers; };
    return d;
  }
};

TEST(DialogFilters, EachDialogOffersExactlyTheFilterOfItsArgument) {
  struct Case {
    std::string filter;
    std::string save_name, save_pattern, open_name, open_pattern;
  };
  // The two dialogs do not know the same filters. Saving has its own for json and csv and
  // otherwise offers PDF; opening has one for json and otherwise offers every file. So "csv" gives
  // *.csv when saving but * when opening.
  const Case cases[] = {
      {"json", "JSON", "*.json", "JSON", "*.json"},
      {"csv", "CSV", "*.csv", "Archivos", "*"},
      {"pdf", "PDF", "*.pdf", "Archivos", "*"},
      // Exact, case-sensitive comparison: anything else falls back.
      {"PDF", "PDF", "*.pdf", "Archivos", "*"},
      {"JSON", "PDF", "*.pdf", "Archivos", "*"},
      {"Csv", "PDF", "*.pdf", "Archivos", "*"},
      {"txt", "PDF", "*.pdf", "Archivos", "*"},
      {"", "PDF", "*.pdf", "Archivos", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("filter \"" + c.filter + "\"");
    EXPECT_EQ(saveFilterFor(c.filter).name, c.save_name);
    EXPECT_EQ(saveFilterFor(c.filter).pattern, c.save_pattern);
    EXPECT_EQ(openFilterFor(c.filter).name, c.open_name);
    EXPECT_EQ(openFilterFor(c.filter).pattern, c.open_pattern);
  }
}

TEST(SharedFileName, IsTheLastComponentOrNothing) {
  struct Case {
    std::string filename;
    std::optional<std::string> name;
  };
  // Both kinds of slash separate, in any mix, and those at the end are dropped first:
  // "carpeta/recibo.pdf//\" still gives recibo.pdf, and "docs/../" comes down to "..", which is no
  // file name. "..pdf" merely starts with dots and is kept. The explicit length of 7 keeps the NUL
  // and what follows it in the string; without it the case would just be "a".
  const Case cases[] = {
      {"catalogo.pdf", "catalogo.pdf"},
      {"V-0007.pdf", "V-0007.pdf"},
      {"docs/recibo.pdf", "recibo.pdf"},
      {"/home/caja/reportes/ventas.pdf", "ventas.pdf"},
      {"C:\\Users\\Caja\\catalogo.pdf", "catalogo.pdf"},
      {"mixto\\carpeta/final.pdf", "final.pdf"},
      {"carpeta/recibo.pdf/", "recibo.pdf"},
      {"carpeta/recibo.pdf//\\", "recibo.pdf"},
      {"catálogo de año.pdf", "catálogo de año.pdf"},
      {"..pdf", "..pdf"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"\\", std::nullopt},
      {"///", std::nullopt},
      {"C:", std::nullopt},
      {"C:\\", std::nullopt},
      {"..", std::nullopt},
      {"docs/..", std::nullopt},
      {"docs/../", std::nullopt},
      {".", std::nullopt},
      {"docs/.", std::nullopt},
      {std::string("a\0b.pdf", 7), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("filename \"" + c.filename + "\"");
    EXPECT_EQ(sharedFileName(c.filename), c.name);
  }
}

TEST(OpenUrl, OnlyExactLowerCaseHttpLinksReachTheDesktopUnchanged) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://wa.me/59170000000?text=Hola%20mundo%20%26%20m%C3%A1s&x=1;y=$(id)'\"`|", true},
      {"http://192.168.1.20:5000/", true},
      {"https://", true},
      {"HTTPS://wa.me/1", false},
      {"Http://example.com", false},
      {"ftp://example.com/lista.pdf", false},
      {"mailto:caja@example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"wa.me/59170000000", false},
      {"no es una URL", false},
      {" https://example.com", false},
      {"https:/example.com", false},
      {"", false},
      {std::string("https://example.com/\0.evil", 26), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("url \"" + c.url + "\"");
    // A new recorder and table for each case, so that opened holds only what this link caused.
    RecordingDesktop recorder;
    CommandTable table(1);
    addServiceCommands(table, recorder.desktop());
    // Built as a document and then written out, so that the quotes and the NUL in some of the
    // links reach the command properly escaped.
    json::Document args(rapidjson::kObjectType);
    json::set(args, "url", json::string(c.url, args.GetAllocator()), args.GetAllocator());
    const auto result = call(table, "open_url", jsonText(args));
    if (c.allowed) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value(), "null");
      // Comparing the whole list shows that the link was handed over once and byte for byte, with
      // its percent escapes left as they were.
      EXPECT_EQ(recorder.opened, std::vector<std::string>{c.url});
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), kUrlRefused);
      EXPECT_TRUE(recorder.opened.empty());
    }
  }
}

TEST(OpenUrl, AFailureToHandTheLinkOverIsReportedWithTheSystemText) {
  RecordingDesktop recorder;
  // The command puts its own Spanish words before this text and passes the text on untranslated.
  recorder.open_failure = "No application is registered as handling this file";
  CommandTable table(1);
  addServiceCommands(table, recorder.desktop());
  const auto result = call(table, "open_url", R"({"url":"https://example.com"})");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No se pudo abrir el enlace: No application is registered as handling this file");
}

TEST(Commands, MalformedArgumentsFailBeforeAnythingHappens) {
  struct Case {
    std::string name, args, error;
  };
  // A missing argument and one of the wrong type have different messages, and both name the
  // argument and the command. In the byte list 256 is the first value past the range, so one bad
  // element refuses the whole list. The last case has good arguments but a name in other letter
  // case, which counts as an unknown command.
  const Case cases[] = {
      {"open_url", "{}", "Falta el argumento «url» del comando open_url"},
      {"open_url", R"({"url":5})", "El argumento «url» del comando open_url debe ser un texto"},
      {"share_file", R"({"filename":"a.pdf","text":""})", "Falta el argumento «data» del comando share_file"},
      {"share_file", R"({"data":[1,256],"filename":"a.pdf","text":""})",
       "El argumento «data» del comando share_file debe ser una lista de bytes (números enteros de 0 a 255)"},
      {"share_file", R"({"data":[1],"filename":"a.pdf"})", "Falta el argumento «text» del comando share_file"},
      {"save_file", R"({"data":[],"filename":"a.pdf"})", "Falta el argumento «filter» del comando save_file"},
      {"save_file", R"({"data":"abc","filename":"a.pdf","filter":"pdf"})",
       "El argumento «data» del comando save_file debe ser una lista de bytes (números enteros de 0 a 255)"},
      {"open_file", R"({"filter":null})", "El argumento «filter» del comando open_file debe ser un texto"},
      {"Open_Url", R"({"url":"https://example.com"})", "Comando desconocido: Open_Url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    RecordingDesktop recorder;
    CommandTable table(1);
    addServiceCommands(table, recorder.desktop());
    const auto result = call(table, c.name, c.args);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(recorder.opened.empty());
  }
}

TEST(GetPrinters, ListsNameDefaultAndDriverInThisKeyOrder) {
  RecordingDesktop recorder;
  // The reply is compared as text, so the order of the printers counts as well, and a printer
  // without a driver must still have the key with an empty string.
  recorder.printers = {{"Oficina", false, ""}, {"Caja Térmica", true, "EPSON TM-T20II Receipt"}};
  CommandTable table(1);
  addServiceCommands(table, recorder.desktop());
  const auto result = call(table, "get_printers", "{}");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), R"([{"name":"Oficina","is_default":false,"driver_name":""},)"
                            R"({"name":"Caja Térmica","is_default":true,"driver_name":"EPSON TM-T20II Receipt"}])");

  // The table stays the same: the second call asks the desktop again, and no printers must give an
  // empty list rather than an error.
  recorder.printers.clear();
  const auto none = call(table, "get_printers", "{}");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), "[]");
}

}  // namespace
}  // namespace merkabo::services
