#pragma once
// The version of each data file the window last took over (read whole, or
// wrote), kept: a re-read then hands the window only what changed since,
// computed here off the main loop. A text is parsed the first time it is
// compared or changed, not when it is kept: at start-up the window's next
// commands do not wait for it. The file's text is kept beside its parse, so
// that a save copies what it did not change (document_text.hpp).

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/document_text.hpp"
#include "common/json.hpp"

namespace merkabo::lib {

class KnownDocuments {
 public:
  // `text` is the stored text of version `revision` of the folder's file.
  void remember(std::string_view folder, std::string revision, std::string text);
  // The same with the document already parsed (in place, in `buffer`), and,
  // when known, the file's text with its layout.
  void remember(std::string_view folder, std::string revision, std::unique_ptr<std::string> buffer,
                std::unique_ptr<json::Document> document, std::unique_ptr<DocumentText> stored = nullptr);
  void forget(std::string_view folder);

  // The kept parse of version `revision`, handed over to be changed (and
  // remembered again as the version written); empty when another is kept.
  struct Parsed {
    std::unique_ptr<std::string> buffer;
    std::unique_ptr<json::Document> document;
    std::unique_ptr<DocumentText> stored;  // the file's text and layout, when known
  };
  std::optional<Parsed> take(std::string_view folder, const std::string& revision);

  // The changes from version `base` to version `revision` (whose stored text
  // is `text`), made with `allocator`, when `base` is the version kept; the
  // new version is kept from then on. Empty when they cannot be told that
  // way: the window reads the whole file.
  std::optional<json::Value> changesSince(std::string_view folder, const std::string& base, std::string revision,
                                          std::string text, json::Allocator& allocator);
  // The same with the new version already parsed (in place, in `buffer`),
  // its text and layout in `stored` when known.
  std::optional<json::Value> changesSince(std::string_view folder, const std::string& base, std::string revision,
                                          std::unique_ptr<std::string> buffer, std::unique_ptr<json::Document> document,
                                          std::unique_ptr<DocumentText> stored, json::Allocator& allocator);

 private:
  struct Known {
    std::string revision;
    std::unique_ptr<std::string> buffer;       // the text; once parsed, the document's strings point into it
    std::unique_ptr<json::Document> document;  // null until parsed
    std::unique_ptr<DocumentText> stored;      // the text as stored, once parsed (null: not kept)
  };
  // Parses the kept text in place, once; false when it does not parse.
  static bool parsed(Known& known);
  std::optional<json::Value> compareAndKeep(std::string_view folder, const std::string& base, Known now,
                                            json::Allocator& allocator);

  std::mutex mutex_;  // guards known_
  std::map<std::string, Known, std::less<>> known_;
};

}  // namespace merkabo::lib
