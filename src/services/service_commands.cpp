// The five desktop-service commands. The dialogs start on the main loop (GTK
// lives there) and leave it at once; the chosen file is written or read on a
// worker thread, so a large backup never stalls the window.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "commands/commands.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/files.hpp"
#include "services/host_services.hpp"

namespace merkabo::services {
namespace {

std::string shown(const std::filesystem::path& path) {
  return text::sanitizeUtf8(path.native());
}

Result<std::string> readChosenText(const std::filesystem::path& path) {
  // Only a regular file: reading a device or a pipe could wait forever.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return fail("No se pudo leer el archivo «" + shown(path) + "»: " + error.message());
  if (!std::filesystem::is_regular_file(status)) return fail("«" + shown(path) + "» no es un archivo");
  auto content = platform::readWholeFile(path);
  if (!content) return fail("No se pudo leer el archivo «" + shown(path) + "»: " + content.error());
  if (!*content) return fail("El archivo «" + shown(path) + "» ya no existe");
  if (!text::isValidUtf8(**content)) return fail("El archivo «" + shown(path) + "» no contiene texto UTF-8 válido");
  return std::move(**content);
}

void addSaveFile(CommandTable& table) {
  // The bytes come as the raw body of the page's request, read only once the
  // file is chosen, straight into it (a large backup is never held a second
  // time), or as an array of numbers, decoded on a worker before the dialog
  // opens.
  table.add({"save_file", RunOn::MainLoop,
             [&table](const CommandArgs& args, Completion done) {
               auto data = args.bulkSource("data", BulkKind::Bytes);
               if (!data) return done(data.failure());
               auto filename = args.string("filename");
               if (!filename) return done(filename.failure());
               auto filter = args.string("filter");
               if (!filter) return done(filter.failure());

               platform::FileDialogRequest request;
               request.kind = platform::FileDialogKind::Save;
               request.filter = saveFilterFor(*filter);
               request.proposed_name = text::sanitizeUtf8(*filename);
               BodySource bytes = std::move(*data);
               platform::showFileDialog(request, [&table, bytes, done](auto chosen) {
                 if (!chosen) return done(chosen.failure());
                 if (!*chosen) return done(jsonText(std::string_view("")));
                 table.runOnWorker([path = **chosen, bytes, done] {
                   // Replaces the content in place (the dialog asked before
                   // replacing) and flushes it: the file may be on a USB stick
                   // that is pulled out right after.
                   auto written = platform::writeFileDurably(path, bytes);
                   if (!written) {
                     return done(fail("No se pudo guardar el archivo «" + shown(path) + "»: " + written.error()));
                   }
                   done(jsonText(std::string_view(shown(path))));
                 });
               });
             },
             "data", BulkKind::Bytes, false, true});
}

void addOpenFile(CommandTable& table) {
  table.add({"open_file", RunOn::MainLoop,
             [&table](const CommandArgs& args, Completion done) {
               auto filter = args.string("filter");
               if (!filter) return done(filter.failure());

               platform::FileDialogRequest request;
               request.kind = platform::FileDialogKind::Open;
               request.filter = openFilterFor(*filter);
               platform::showFileDialog(request, [&table, done](auto chosen) {
                 if (!chosen) return done(chosen.failure());
                 if (!*chosen) return done(jsonText(std::optional<std::string>()));
                 table.runOnWorker([path = **chosen, done] {
                   auto text = readChosenText(path);
                   if (!text) return done(text.failure());
                   done(Reply::text(std::move(*text)));
                 });
               });
             },
             "", BulkKind::None, true});
}

}  // namespace

void addServiceCommands(CommandTable& table, Desktop desktop) {
  auto shared = std::make_shared<const Desktop>(std::move(desktop));

  addSaveFile(table);
  addOpenFile(table);

  // Linux has no share sheet: the file is written as a share and shown to the
  // user in the file manager, from where it goes wherever it should go.
  table.add({"share_file", RunOn::Worker,
             [shared](const CommandArgs& args, Completion done) {
               auto data = args.bulk("data", BulkKind::Bytes);
               if (!data) return done(data.failure());
               auto filename = args.string("filename");
               if (!filename) return done(filename.failure());
               // The accompanying text belongs to a share sheet; it is decoded
               // so that a malformed call still fails as one.
               auto text = args.string("text");
               if (!text) return done(text.failure());

               auto file = writeSharedFile(**data, *filename);
               if (!file) return done(file.failure());
               if (auto shown_to_user = revealSharedFile(*shared, *file); !shown_to_user) {
                 return done(shown_to_user.failure());
               }
               done(std::string("null"));
             },
             "data", BulkKind::Bytes});

  table.add({"open_url", RunOn::Worker, [shared](const CommandArgs& args, Completion done) {
               auto url = args.string("url");
               if (!url) return done(url.failure());
               if (!isAllowedUrl(*url)) return done(fail(std::string(kUrlRefused)));
               if (auto opened = shared->open_uri(*url); !opened) {
                 return done(fail("No se pudo abrir el enlace: " + opened.error()));
               }
               done(std::string("null"));
             }});

  table.add({"get_printers", RunOn::Worker, [shared](const CommandArgs&, Completion done) {
               json::Document list(rapidjson::kArrayType);
               auto& a = list.GetAllocator();
               for (const platform::PrinterInfo& printer : shared->list_printers()) {
                 json::Value entry(rapidjson::kObjectType);
                 entry.AddMember("name", json::string(text::sanitizeUtf8(printer.name), a), a);
                 entry.AddMember("is_default", printer.is_default, a);
                 entry.AddMember("driver_name", json::string(text::sanitizeUtf8(printer.driver_name), a), a);
                 list.PushBack(entry, a);
               }
               done(jsonText(list));
             }});
}

}  // namespace merkabo::services
