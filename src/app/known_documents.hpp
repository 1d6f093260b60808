#pragma once
// The version of each data file the window last took over (read whole, or
// wrote), kept parsed: a re-read then hands the window only what changed
// since, computed here off the main loop.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace merkabo::lib {

class KnownDocuments {
 public:
  // `text` is the stored text of version `revision` of the folder's file.
  // A text that does not parse is not kept (the window reads whole then).
  void remember(std::string_view folder, std::string revision, std::string text);
  // The same with the document already parsed (in place, in `buffer`).
  void remember(std::string_view folder, std::string revision, std::unique_ptr<std::string> buffer,
                std::unique_ptr<json::Document> document);
  void forget(std::string_view folder);

  // The kept parse of version `revision`, handed over to be changed (and
  // remembered again as the version written); empty when another is kept.
  struct Parsed {
    std::unique_ptr<std::string> buffer;
    std::unique_ptr<json::Document> document;
  };
  std::optional<Parsed> take(std::string_view folder, const std::string& revision);

  // The changes from version `base` to version `revision` (whose stored text
  // is `text`), made with `allocator`, when `base` is the version kept; the
  // new version is kept from then on. Empty when they cannot be told that
  // way: the window reads the whole file.
  std::optional<json::Value> changesSince(std::string_view folder, const std::string& base, std::string revision,
                                          std::string text, json::Allocator& allocator);
  // The same with the new version already parsed (in place, in `buffer`).
  std::optional<json::Value> changesSince(std::string_view folder, const std::string& base, std::string revision,
                                          std::unique_ptr<std::string> buffer, std::unique_ptr<json::Document> document,
                                          json::Allocator& allocator);

 private:
  struct Known {
    std::string revision;
    std::unique_ptr<std::string> buffer;  // the document's strings point into it
    std::unique_ptr<json::Document> document;
  };
  static std::optional<Known> parse(std::string revision, std::string text);
  std::optional<json::Value> compareAndKeep(std::string_view folder, const std::string& base, std::optional<Known> now,
                                            json::Allocator& allocator);

  std::mutex mutex_;  // guards known_
  std::map<std::string, Known, std::less<>> known_;
};

}  // namespace merkabo::lib
