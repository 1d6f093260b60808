/*
 * Puts three commands for the document's copies into the command table, as a thin layer over the
 * storage functions. Each handler takes its arguments, turns the app key into a folder through the
 * store, calls storage and answers through done; the first failure is passed to done and ends the
 * handler. The handlers keep a reference to the store, so it must outlive the table. Only the
 * command that writes a copy takes the store's lock.
 */
#include "app/copy_commands.hpp"

#include "commands/commands.hpp"
#include "common/text.hpp"
#include "storage/data_copies.hpp"
#include "storage/data_file_store.hpp"

namespace merkabo {
namespace {

namespace fs = std::filesystem;

// An absent count becomes null, so the page can tell a number that is not known from a real 0.
json::Value count(const std::optional<std::size_t>& value) {
  return value ? json::Value(static_cast<std::uint64_t>(*value)) : json::Value(rapidjson::kNullType);
}

}  // namespace

void addCopyCommands(CommandTable& table, storage::DataFileStore& store) {
  // [{name, kind: "diaria" | "restauracion", size, modified (ms since the epoch), products, sales, movements, users}]
  table.add({"list_data_copies", RunOn::Worker, [&store](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto folder = store.dataFolder(*app_key);
               if (!folder) return done(folder.failure());
               json::Document out(rapidjson::kArrayType);
               auto& a = out.GetAllocator();
               // Storage is given the document's path, not the copies' folder, and finds the
               // copies from there.
               for (const auto& copy : storage::listCopies(*folder / storage::kDocumentFileName)) {
                 json::Value entry(rapidjson::kObjectType);
                 entry.AddMember("name", json::string(copy.name, a), a);
                 // Only two kinds are told apart: whatever is not a daily copy is listed as a
                 // restore copy.
                 entry.AddMember("kind",
                                 json::string(copy.kind == storage::CopyKind::Daily ? "diaria" : "restauracion", a), a);
                 entry.AddMember("size", static_cast<std::uint64_t>(copy.size), a);
                 entry.AddMember("modified", static_cast<std::int64_t>(copy.modified_ms), a);
                 entry.AddMember("products", count(copy.products), a);
                 entry.AddMember("sales", count(copy.sales), a);
                 entry.AddMember("movements", count(copy.movements), a);
                 entry.AddMember("users", count(copy.users), a);
                 // RapidJSON moves the entry into the list and leaves it null, which is why a new
                 // one is made on each turn.
                 out.PushBack(entry, a);
               }
               done(jsonText(out));
             }});

  // {name, folder}: name is null when there was no document to keep.
  table.add({"save_restore_copy", RunOn::Document, [&store](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               // The exclusive lock keeps other holders of the store's lock from changing the
               // document while it is being copied.
               auto written = store.withLock(*app_key, storage::LockMode::Exclusive, [](const fs::path& data_json) {
                 return storage::writeRestoreCopy(data_json);
               });
               if (!written) return done(written.failure());
               auto folder = store.dataFolder(*app_key);
               if (!folder) return done(folder.failure());
               json::Document out(rapidjson::kObjectType);
               auto& a = out.GetAllocator();
               // Two levels: a failure has already returned above, and a success without a name
               // means nothing was copied, which is answered as null.
               out.AddMember("name", *written ? json::string(**written, a) : json::Value(rapidjson::kNullType), a);
               // A path may hold bytes that are not UTF-8, which JSON text cannot carry, so it is
               // cleaned before it goes into the answer.
               out.AddMember("folder",
                             json::string(text::sanitizeUtf8((*folder / storage::kCopiesFolderName).string()), a), a);
               done(jsonText(out));
             }});

  // Only hands over the copy's text; the document itself is not changed here.
  table.add({"read_data_copy", RunOn::Worker,
             [&store](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto name = args.string("name");
               if (!name) return done(name.failure());
               auto folder = store.dataFolder(*app_key);
               if (!folder) return done(folder.failure());
               auto text = storage::readCopy(*folder / storage::kDocumentFileName, *name);
               if (!text) return done(text.failure());
               // A whole document: it travels as raw bytes, like read_db's.
               done(Reply::text(std::move(*text)));
             },
             "", BulkKind::None, true});
}

}  // namespace merkabo
