#include "app/storage_commands.hpp"

#include "commands/commands.hpp"
#include "storage/data_file_store.hpp"

namespace merkabo {
namespace {

json::Value optionalString(const std::optional<std::string>& text, json::Allocator& a) {
  return text ? json::string(*text, a) : json::Value(rapidjson::kNullType);
}

// The object with its member "data": the stored text as the reply's bulk
// text, or null.
Reply withData(json::Document& object, std::optional<std::string> text) {
  if (!text) {
    object.AddMember("data", json::Value(rapidjson::kNullType), object.GetAllocator());
    return jsonText(object);
  }
  return Reply::withMember(jsonText(object), "data", std::move(*text));
}

}  // namespace

void addStorageCommands(CommandTable& table, storage::DataFileStore& store) {
  // The document text travels as a bulk text: the raw body of the page's
  // request and of the answer, never JSON text inside JSON.
  table.add({"read_db", RunOn::Document,
             [&store](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto text = store.readDocumentText(*app_key);
               if (!text) return done(text.failure());
               if (!*text) return done(std::string("null"));
               done(Reply::text(std::move(**text)));
             },
             "", BulkKind::None, true});

  // The full path of the data file, for the screens that ask the user to
  // look at it or replace it. Needs no lock: nothing is read.
  table.add({"get_data_path", RunOn::Worker, [&store](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto folder = store.dataFolder(*app_key);
               if (!folder) return done(folder.failure());
               done(jsonText(std::string_view((*folder / "data.json").string())));
             }});

  table.add({"write_db", RunOn::Document,
             [&store](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto data = args.bulk("data", BulkKind::Text);
               if (!data) return done(data.failure());
               auto path = store.writeDocumentText(*app_key, **data);
               if (!path) return done(path.failure());
               done(jsonText(std::string_view(*path)));
             },
             "data", BulkKind::Text});

  // {revision, unchanged, data}: data is the stored text (or null) unless the
  // caller's knownRevision is still current.
  table.add({"read_db_revision", RunOn::Document,
             [&store](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto known = args.optionalString("knownRevision");
               if (!known) return done(known.failure());
               auto read = store.readDocumentRevision(*app_key, *known);
               if (!read) return done(read.failure());
               json::Document out(rapidjson::kObjectType);
               auto& a = out.GetAllocator();
               out.AddMember("revision", optionalString(read->revision, a), a);
               out.AddMember("unchanged", read->unchanged, a);
               done(withData(out, std::move(read->text)));
             },
             "", BulkKind::None, true});

  // {written, path, revision, data}: written only while the file is still at
  // baseRevision (null: no file); otherwise data is the stored text.
  table.add({"write_db_if_revision", RunOn::Document,
             [&store](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto data = args.bulk("data", BulkKind::Text);
               if (!data) return done(data.failure());
               auto base = args.nullableString("baseRevision");
               if (!base) return done(base.failure());
               auto write = store.writeDocumentIfRevision(*app_key, **data, *base);
               if (!write) return done(write.failure());
               json::Document out(rapidjson::kObjectType);
               auto& a = out.GetAllocator();
               out.AddMember("written", write->written, a);
               out.AddMember("path", optionalString(write->path, a), a);
               out.AddMember("revision", optionalString(write->revision, a), a);
               done(withData(out, std::move(write->text)));
             },
             "data", BulkKind::Text, true});

  // The journal of changes not yet in data.json: its text or null, a durable
  // replace of it, and its removal once the changes are in the file.
  table.add({"read_journal", RunOn::Document,
             [&store](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto text = store.readJournalText(*app_key);
               if (!text) return done(text.failure());
               if (!*text) return done(std::string("null"));
               done(Reply::text(std::move(**text)));
             },
             "", BulkKind::None, true});

  table.add({"write_journal", RunOn::Document,
             [&store](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto data = args.bulk("data", BulkKind::Text);
               if (!data) return done(data.failure());
               auto path = store.writeJournalText(*app_key, **data);
               if (!path) return done(path.failure());
               done(jsonText(std::string_view(*path)));
             },
             "data", BulkKind::Text});

  table.add({"clear_journal", RunOn::Document,
             [&store](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto cleared = store.clearJournal(*app_key);
               if (!cleared) return done(cleared.failure());
               done(std::string("null"));
             }});
}

}  // namespace merkabo
