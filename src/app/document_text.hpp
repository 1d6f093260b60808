#pragma once
// A changed document written from the text it was read from: the top-level
// lists, and the records in them, that the changes left as the file had them
// are the file's own bytes; only what changed is written anew. The new text is
// not copied together either: it is held as pieces of the texts already in
// memory (the file as read, and what each save wrote anew), and written to
// the disk piece by piece. A sale on a large shop then costs the writing of
// the file, not the writing of tens of thousands of records.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/document_changes.hpp"
#include "common/json.hpp"

namespace merkabo::lib {

class DocumentText {
 public:
  // The text as it was parsed, in one piece.
  explicit DocumentText(json::StoredText stored);

  std::size_t size() const { return size_; }
  const json::TopLevelLayout& layout() const { return layout_; }
  // The text, piece by piece (valid while this object lives).
  std::vector<std::string_view> pieces() const;
  std::string joined() const;

 private:
  friend class Splicer;
  DocumentText() = default;

  struct Piece {
    const std::string* owner;
    std::size_t offset;  // in the owner
    std::size_t size;
  };
  std::vector<std::shared_ptr<const std::string>> owners_;
  std::vector<Piece> pieces_;
  std::vector<std::size_t> starts_;  // where each piece begins in the text
  std::size_t size_ = 0;
  json::TopLevelLayout layout_;
};

// The text of `document`, which is the document of `stored` after changes
// whose origins are `origins`. Empty when the text cannot be made this way
// (the layout does not fit the document, a top-level key repeats, a value
// cannot be written): the document is then written whole.
std::optional<DocumentText> spliceDocument(const json::Value& document, const DocumentText& stored,
                                           const ChangeOrigins& origins);

}  // namespace merkabo::lib
