#include "app/storage_commands.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/data_file_watch.hpp"
#include "app/document_changes.hpp"
#include "app/document_text.hpp"
#include "app/known_documents.hpp"
#include "commands/commands.hpp"
#include "common/text.hpp"
#include "storage/data_file_store.hpp"

namespace merkabo {
namespace {

// The longest a wait for the data file to change lasts before it answers.
constexpr std::chrono::milliseconds kLongestFileWait{60'000};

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

struct ChangesOutcome {
  bool applied = false;
  bool moved = false;                   // another writer wrote since the base revision
  std::optional<std::string> revision;  // the file's revision after the call
  std::string refusal;                  // when not applied
  // When moved: what the file holds now against the base revision, if known.
  std::optional<json::Value> changes;
};

// The window's changes applied to the file as it stands, under the exclusive
// lock, and written with the same durable replace as a whole document.
Result<ChangesOutcome> applyChanges(storage::DataFileStore& store, lib::KnownDocuments& known, std::string_view app_key,
                                    const json::Value& changes, const std::optional<std::string>& base_revision,
                                    json::Allocator& reply) {
  return store.withLock(
      app_key, storage::LockMode::Exclusive, [&](const std::filesystem::path& data_json) -> Result<ChangesOutcome> {
        ChangesOutcome out;
        const auto current = storage::revisionOf(data_json);
        out.revision = current;
        if (!current) {
          out.refusal = "no hay archivo de datos";
          return out;
        }
        // The file as the window last took it over is kept: when nobody
        // wrote since, the changes go onto that version (parsed if it was
        // not yet), and the file is not read again.
        std::unique_ptr<std::string> buffer;
        std::unique_ptr<json::Document> document;
        std::unique_ptr<lib::DocumentText> stored;
        if (base_revision && current == base_revision) {
          if (auto kept = known.take(app_key, *current)) {
            buffer = std::move(kept->buffer);
            document = std::move(kept->document);
            stored = std::move(kept->stored);
          }
        }
        if (!document) {
          buffer = std::make_unique<std::string>();
          document = std::make_unique<json::Document>();
          json::StoredText text;
          if (auto loaded = storage::loadDocumentInSitu(data_json, *buffer, *document, text); !loaded) {
            return loaded.failure();
          }
          stored = std::make_unique<lib::DocumentText>(std::move(text));
        }
        lib::ChangeOrigins origins;
        if (auto refused = lib::applyDocumentChanges(*document, changes, &origins)) {
          out.refusal = std::move(*refused);
          return out;
        }
        // What the changes did not touch is copied from the file's text;
        // without that text, the document is written whole.
        std::unique_ptr<lib::DocumentText> written;
        if (stored) {
          if (auto spliced = lib::spliceDocument(*document, *stored, origins)) {
            written = std::make_unique<lib::DocumentText>(std::move(*spliced));
          }
        }
        const auto saved = written ? storage::saveDocumentText(data_json, written->pieces(), store.fileAccess())
                                   : storage::saveDocumentValue(data_json, *document, store.fileAccess());
        if (!saved) {
          known.forget(app_key);
          return saved.failure();
        }
        stored = std::move(written);
        out.applied = true;
        out.moved = current != base_revision;
        out.revision = storage::revisionOf(data_json);
        if (!out.revision) {
          known.forget(app_key);
          return out;
        }
        // The window takes this version over: as it is when nobody else wrote
        // meanwhile, through the changes against its base otherwise.
        if (out.moved && base_revision) {
          out.changes = known.changesSince(app_key, *base_revision, *out.revision, std::move(buffer),
                                           std::move(document), std::move(stored), reply);
        } else {
          known.remember(app_key, *out.revision, std::move(buffer), std::move(document), std::move(stored));
        }
        return out;
      });
}

// The list of users of the last file read_db_users read, with that file's
// revision (one data folder at a time: the window's).
class StoredUsers {
 public:
  struct Kept {
    std::string revision;
    json::Value list;  // in the caller's allocator
  };

  // What is kept for the folder, copied into `a`.
  std::optional<Kept> kept(std::string_view app_key, json::Allocator& a) {
    std::lock_guard lock(mutex_);
    if (app_key != app_key_ || revision_.empty()) return std::nullopt;
    return Kept{revision_, json::deepCopy(list_, a)};
  }

  void keep(std::string_view app_key, const std::string& revision, const json::Value& list) {
    std::lock_guard lock(mutex_);
    json::Document fresh;
    fresh.CopyFrom(list, fresh.GetAllocator());
    app_key_ = app_key;
    revision_ = revision;
    list_.Swap(fresh);
  }

 private:
  std::mutex mutex_;  // guards the members below
  std::string app_key_;
  std::string revision_;
  json::Document list_;
};

}  // namespace

void addStorageCommands(CommandTable& table, storage::DataFileStore& store) {
  auto known = std::make_shared<lib::KnownDocuments>();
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

  // {waiting, waited_ms}: whether a document command has been waiting for
  // another program's lock on the data file, and for how long, so that the
  // start-up screen can say why it takes long. Answers at once.
  table.add({"get_data_file_wait", RunOn::MainLoop, [](const CommandArgs&, Completion done) {
               const auto waited = storage::lockWaitSoFar();
               json::Document out(rapidjson::kObjectType);
               auto& a = out.GetAllocator();
               out.AddMember("waiting", waited.has_value(), a);
               out.AddMember("waited_ms", static_cast<std::int64_t>(waited ? waited->count() : 0), a);
               done(jsonText(out));
             }});

  // {changed, revision}: answers once the data file's revision is another
  // than `revision` (null: no file), or unchanged after `limitMs`. The
  // window waits on it to take a phone's sale over at once: the server for
  // phones writes through this same store. Holds no thread while it waits.
  auto watch = lib::DataFileWatch::start(store);
  table.add({"wait_data_file_change", RunOn::MainLoop, [&store, watch](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               if (auto folder = store.dataFolder(*app_key); !folder) return done(folder.failure());
               auto revision = args.optionalString("revision");
               if (!revision) return done(revision.failure());
               auto limit = args.optionalInteger("limitMs", 0, kLongestFileWait.count());
               if (!limit) return done(limit.failure());
               watch->wait(std::move(*app_key), std::move(*revision),
                           limit->has_value() ? std::chrono::milliseconds(**limit) : kLongestFileWait,
                           [done = std::move(done)](lib::FileChange change) {
                             json::Document out(rapidjson::kObjectType);
                             auto& a = out.GetAllocator();
                             out.AddMember("changed", change.changed, a);
                             out.AddMember("revision", optionalString(change.revision, a), a);
                             done(jsonText(out));
                           });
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
             [&store, known](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto known_revision = args.optionalString("knownRevision");
               if (!known_revision) return done(known_revision.failure());
               auto read = store.readDocumentRevision(*app_key, *known_revision);
               if (!read) return done(read.failure());
               json::Document out(rapidjson::kObjectType);
               auto& a = out.GetAllocator();
               out.AddMember("revision", optionalString(read->revision, a), a);
               out.AddMember("unchanged", read->unchanged, a);
               // The window takes this version over: kept for the changes of
               // the next re-read (parsed only when it comes to that).
               std::optional<std::string> kept;
               if (read->text && read->revision) kept = *read->text;
               done(withData(out, std::move(read->text)));
               if (kept) known->remember(*app_key, *read->revision, std::move(*kept));
             },
             "", BulkKind::None, true});

  // {revision, users}: the stored document's list of users (null: no file,
  // not a document, or no list), so that the sign-in form can show while the
  // whole document is still on its way to the page. Kept with the file's
  // revision: the window asks for it once at its start, before the page does,
  // and the page's call then only looks at the revision.
  auto users = std::make_shared<StoredUsers>();
  table.add({"read_db_users", RunOn::Document, [&store, users](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               json::Document out(rapidjson::kObjectType);
               auto& a = out.GetAllocator();
               auto kept = users->kept(*app_key, a);
               auto read = store.readDocumentRevision(*app_key, kept ? std::optional(kept->revision) : std::nullopt);
               if (!read) return done(read.failure());
               out.AddMember("revision", optionalString(read->revision, a), a);
               json::Value list;
               if (read->unchanged && kept) {
                 list = std::move(kept->list);
               } else {
                 json::Document stored;
                 if (read->text && json::parseInSitu(stored, *read->text) && stored.IsObject()) {
                   if (const json::Value* found = json::arrayMember(stored, "users")) list = json::deepCopy(*found, a);
                 }
                 if (read->revision) users->keep(*app_key, *read->revision, list);
               }
               out.AddMember("users", std::move(list), a);
               done(jsonText(out));
             }});

  // {revision, unchanged, changes}: what the file holds now against
  // baseRevision, the version the window took over last (document_diff.hpp).
  // changes null: not known that way, and the window reads the whole file.
  table.add({"read_db_changes", RunOn::Document,
             [&store, known](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto base = args.string("baseRevision");
               if (!base) return done(base.failure());
               auto read = store.readDocumentRevision(*app_key, std::string(*base));
               if (!read) return done(read.failure());
               json::Document out(rapidjson::kObjectType);
               auto& a = out.GetAllocator();
               out.AddMember("revision", optionalString(read->revision, a), a);
               out.AddMember("unchanged", read->unchanged, a);
               std::optional<json::Value> changes;
               if (!read->unchanged && read->text && read->revision) {
                 changes =
                     known->changesSince(*app_key, std::string(*base), *read->revision, std::move(*read->text), a);
               }
               out.AddMember("changes", changes ? std::move(*changes) : json::Value(), a);
               done(jsonText(out));
             },
             "", BulkKind::None, true});

  // {written, path, revision, data}: written only while the file is still at
  // baseRevision (null: no file); otherwise data is the stored text.
  table.add({"write_db_if_revision", RunOn::Document,
             [&store, known](const CommandArgs& args, Completion done) {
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
               const bool written = write->written && write->revision;
               const std::string revision = write->revision.value_or("");
               done(withData(out, std::move(write->text)));
               if (written) known->remember(*app_key, revision, std::string(**data));
             },
             "data", BulkKind::Text, true});

  // {applied, moved, revision, reason, changes}: the records the window
  // changed since baseRevision, applied to the file as it stands now (merged
  // with what another writer stored meanwhile: moved, and changes is then
  // what the file holds against baseRevision, when known as with
  // read_db_changes). Not applied (reason): nothing was written, and the
  // window saves the whole document instead.
  table.add({"apply_db_changes", RunOn::Document,
             [&store, known](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto base = args.nullableString("baseRevision");
               if (!base) return done(base.failure());
               auto text = args.bulk("changes", BulkKind::Text);
               if (!text) return done(text.failure());
               if (!text::isValidUtf8(**text)) return done(fail("Los cambios no son texto UTF-8 válido"));
               auto changes = json::parse(**text, json::LoneSurrogates::Replace);
               if (!changes) return done(fail("Los cambios no son JSON válido: " + changes.error()));
               json::Document out(rapidjson::kObjectType);
               auto& a = out.GetAllocator();
               auto outcome = applyChanges(store, *known, *app_key, *changes, *base, a);
               if (!outcome) return done(outcome.failure());
               out.AddMember("applied", outcome->applied, a);
               out.AddMember("moved", outcome->moved, a);
               out.AddMember("revision", optionalString(outcome->revision, a), a);
               out.AddMember("reason",
                             outcome->applied ? json::Value(rapidjson::kNullType) : json::string(outcome->refusal, a),
                             a);
               out.AddMember("changes", outcome->changes ? std::move(*outcome->changes) : json::Value(), a);
               done(jsonText(out));
             },
             "changes", BulkKind::Text});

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

  table.add({"clear_journal", RunOn::Document, [&store](const CommandArgs& args, Completion done) {
               auto app_key = args.string("appKey");
               if (!app_key) return done(app_key.failure());
               auto cleared = store.clearJournal(*app_key);
               if (!cleared) return done(cleared.failure());
               done(std::string("null"));
             }});
}

}  // namespace merkabo
