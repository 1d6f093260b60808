/*
 * Holds the document's text as pieces of shared strings and makes the next version by splicing, so
 * that unchanged bytes are referenced instead of serialized again. spliceDocument checks that the
 * document still matches the stored layout and runs a Splicer once; it copies spans of the old
 * text where the origins allow and writes the rest into one new string. The Splicer also records
 * the layout of the new text, so the result can be spliced in turn. Pieces hold plain pointers to
 * their strings, and owners_ is what keeps those alive.
 */
#include "app/document_text.hpp"

#include <algorithm>
#include <set>

namespace merkabo::lib {

using json::TextSpan;

DocumentText::DocumentText(json::StoredText stored) : layout_(std::move(stored.layout)) {
  // The string gets its final address before a piece points at it, and moving the owner pointer
  // later does not change that address.
  auto text = std::make_shared<const std::string>(std::move(stored.text));
  size_ = text->size();
  // An empty text gets no piece, so pieces_ and starts_ hold only pieces with bytes in them.
  if (size_ > 0) {
    pieces_.push_back({text.get(), 0, size_});
    starts_.push_back(0);
  }
  owners_.push_back(std::move(text));
}

// The views point into the owners' strings, so they last only while something keeps those strings
// alive.
std::vector<std::string_view> DocumentText::pieces() const {
  std::vector<std::string_view> out;
  out.reserve(pieces_.size());
  for (const Piece& piece : pieces_) out.emplace_back(piece.owner->data() + piece.offset, piece.size);
  return out;
}

std::string DocumentText::joined() const {
  std::string out;
  out.reserve(size_);
  for (std::string_view piece : pieces()) out += piece;
  return out;
}

namespace {

// Origins are looked up by key, so with a repeated key one entry would be applied to two different
// members.
bool repeatsAKey(const json::Value& object) {
  std::set<std::string_view> keys;
  for (const auto& member : object.GetObject()) {
    if (!keys.insert(json::view(member.name)).second) return true;
  }
  return false;
}

}  // namespace

// Builds the new text from pieces of the old one and of one new owner that
// receives every byte written anew.
class Splicer {
 public:
  explicit Splicer(const DocumentText& stored) : stored_(stored), fresh_(std::make_shared<std::string>()) {
    // The old owners are shared, not copied. The new string joins them while still empty; pieces
    // store an offset into it rather than an address of its bytes, so it may reallocate as it
    // grows.
    out_.owners_ = stored.owners_;
    out_.owners_.push_back(fresh_);
  }

  // Members are paired with the stored layout by position, so the document must have as many as
  // the stored text, in the same order. Runs once per Splicer, because the result is moved out;
  // empty when a value cannot be written.
  std::optional<DocumentText> run(const json::Value& document, const ChangeOrigins& origins) {
    const auto& was = stored_.layout_.members;
    add("{");
    std::size_t i = 0;
    for (const auto& member : document.GetObject()) {
      if (i > 0) add(",");
      const std::string_view key = json::view(member.name);
      add(json::quote(key));
      add(":");
      const auto rebuilt = origins.lists.find(key);
      const bool touched = rebuilt != origins.lists.end() || (origins.settings && key == "settings");
      const auto& before = was[i++];
      json::TopLevelLayout::Member now;
      const std::size_t begin = out_.size_;
      if (!touched && before.value) {
        // An untouched member with a recorded span is taken over byte for byte.
        copy(*before.value);
        now.value = TextSpan{begin, out_.size_};
        if (before.elements) {
          now.elements.emplace();
          now.elements->reserve(before.elements->size());
          for (const TextSpan& span : *before.elements) {
            // Spans count from the start of the whole text, so they shift with the member. If it
            // began at 100 and now begins at 90, an element at 101 to 120 becomes 91 to 110.
            now.elements->push_back({span.begin - before.value->begin + begin, span.end - before.value->begin + begin});
          }
        }
      } else if (member.value.IsArray()) {
        if (!list(member.value, before, rebuilt != origins.lists.end() ? &rebuilt->second : nullptr, now)) {
          return std::nullopt;
        }
      } else {
        if (!write(member.value)) return std::nullopt;
        if (member.value.IsObject()) now.value = TextSpan{begin, out_.size_};
      }
      out_.layout_.members.push_back(std::move(now));
    }
    add("}");
    // Only the texts the new one is made of stay in memory.
    std::set<const std::string*> used;
    for (const auto& piece : out_.pieces_) used.insert(piece.owner);
    // Without this each splice would add an owner and keep every earlier text in memory.
    std::erase_if(out_.owners_, [&used](const auto& owner) { return used.count(owner.get()) == 0; });
    return std::move(out_);
  }

 private:
  // A list written record by record: those that `from` traces back to the
  // file's list are its bytes, with the separator before them when the record
  // before them came from just before them there too.
  bool list(const json::Value& value, const json::TopLevelLayout::Member& before, const std::vector<std::int32_t>* from,
            json::TopLevelLayout::Member& now) {
    // The origins are used only if there is one for each record and the old elements' spans are
    // known; otherwise the whole list is written anew.
    const bool traced = from != nullptr && before.elements && from->size() == value.Size();
    const std::size_t begin = out_.size_;
    std::vector<TextSpan> elements;
    elements.reserve(value.Size());
    bool containers = true;
    add("[");
    std::int32_t previous = -1;
    std::size_t k = 0;
    for (const json::Value& element : value.GetArray()) {
      std::int32_t source = traced ? (*from)[k] : -1;
      if (source >= 0 && static_cast<std::size_t>(source) >= before.elements->size()) source = -1;
      std::size_t at = 0;
      // Asking for a source above 0 matters: after a newly written record `previous` is -1, which
      // would otherwise look like the neighbour before record 0.
      if (k > 0 && source > 0 && previous == source - 1) {
        const TextSpan& last = (*before.elements)[static_cast<std::size_t>(previous)];
        const TextSpan& span = (*before.elements)[static_cast<std::size_t>(source)];
        copy({last.end, span.end});
        // The copied bytes begin with the separator, so the element's start is counted back from
        // the end. With the last record ending at 120 and this one at 121 to 140, 20 bytes are
        // copied and the element starts 19 before the end.
        at = out_.size_ - (span.end - span.begin);
      } else {
        if (k > 0) add(",");
        at = out_.size_;
        if (source >= 0) {
          copy((*before.elements)[static_cast<std::size_t>(source)]);
        } else if (!write(element)) {
          return false;
        }
      }
      if (element.IsObject() || element.IsArray()) {
        elements.push_back({at, out_.size_});
      } else {
        // One plain value is enough to leave the list without element spans, and the next splice
        // that rebuilds it then writes all its records.
        containers = false;
      }
      previous = source;
      ++k;
    }
    add("]");
    now.value = TextSpan{begin, out_.size_};
    if (containers) now.elements = std::move(elements);
    return true;
  }

  // Appends everything scratch_ holds after the write; false means nothing was added.
  bool write(const json::Value& value) {
    if (!json::write(value, json::KeyOrder::Sorted, scratch_)) return false;
    add(std::string_view(scratch_.GetString(), scratch_.GetSize()));
    return true;
  }

  // New bytes, at the end of the new owner.
  void add(std::string_view bytes) {
    if (bytes.empty()) return;
    // Taken before the append, so the piece covers just the new bytes.
    const std::size_t offset = fresh_->size();
    fresh_->append(bytes);
    push({fresh_.get(), offset, bytes.size()});
  }

  // The old text's bytes from `span.begin` up to `span.end`, as pieces of its owners.
  void copy(TextSpan span) {
    const auto& starts = stored_.starts_;
    std::size_t at = span.begin;
    // Finds the last piece that starts at or before `at`: with starts 0, 50, 80 and `at` 60 it is
    // index 1, and 10 bytes are skipped. The span must lie inside the stored text, as the loop
    // walks on through the pieces until its end.
    auto index = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
    while (at < span.end) {
      const auto& piece = stored_.pieces_[index];
      const std::size_t skip = at - starts[index];
      const std::size_t take = std::min(piece.size - skip, span.end - at);
      push({piece.owner, piece.offset + skip, take});
      at += take;
      ++index;
    }
  }

  // A piece that continues the last one in the same string extends it, so a stretch of untouched
  // records stays a single piece instead of adding one per record.
  void push(DocumentText::Piece piece) {
    auto& pieces = out_.pieces_;
    if (!pieces.empty() && pieces.back().owner == piece.owner &&
        pieces.back().offset + pieces.back().size == piece.offset) {
      pieces.back().size += piece.size;
    } else {
      pieces.push_back(piece);
      // The start is the size before this piece is counted. starts_ must stay parallel to pieces_
      // and ascending for the binary search in copy.
      out_.starts_.push_back(out_.size_);
    }
    out_.size_ += piece.size;
  }

  const DocumentText& stored_;
  std::shared_ptr<std::string> fresh_;
  DocumentText out_;
  json::Buffer scratch_;
};

std::optional<DocumentText> spliceDocument(const json::Value& document, const DocumentText& stored,
                                           const ChangeOrigins& origins) {
  // The layout is matched by position, so a differing member count is refused here before the
  // Splicer indexes it.
  if (!document.IsObject() || document.MemberCount() == 0) return std::nullopt;
  if (stored.layout().members.size() != document.MemberCount() || repeatsAKey(document)) return std::nullopt;
  return Splicer(stored).run(document, origins);
}

}  // namespace merkabo::lib
