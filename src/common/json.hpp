#pragma once
// The project's one way to read and write JSON (RapidJSON underneath).
//
// - Parsing reads every number literal correctly rounded (std::from_chars on
//   the literal's text: the library's own conversions misread some literals)
//   and runs iteratively. Nesting deeper than kMaxNesting is refused, so that
//   nothing that copies, compares or writes a parsed value recurses without a
//   bound.
// - Writing checks every writer call, writes numbers that are not finite as
//   null (the library would stop mid-document) and can emit object keys in
//   ascending byte order.
// - Reads of outside input go through the typed member helpers, which check
//   the type before any Get (the library's asserts vanish in release builds).

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace merkabo::json {

using Value = rapidjson::Value;
using Document = rapidjson::Document;
using Allocator = Document::AllocatorType;
using Buffer = rapidjson::StringBuffer;

enum class KeyOrder { AsStored, Sorted };

// Levels of arrays and objects one inside the other that a parse accepts and
// a write produces (a shop's document uses four).
inline constexpr int kMaxNesting = 512;

// Text escapes (\uD800 to \uDFFF) that name one half of a UTF-16 surrogate
// pair without the other half. The library would decode such an escape into
// bytes that are not UTF-8 (a lone \uDC00 becomes ED B0 80), and the next
// write of the document would store them: every later read of the file would
// then fail.
enum class LoneSurrogates {
  // A parse failure (outside text: request bodies, command arguments).
  Refuse,
  // Read as U+FFFD (the data file: the interface's own JSON writer escapes a
  // lone surrogate of a text that way, and the file must stay readable).
  Replace,
};

// Parses a copy of the text. Failures name the line and the column.
Result<Document> parse(std::string_view text, LoneSurrogates lone = LoneSurrogates::Refuse);

// Parses the buffer in place (faster, no string copies): the document's strings
// point into the buffer, which must outlive the document and is modified.
Result<void> parseInSitu(Document& document, std::string& buffer, LoneSurrogates lone = LoneSurrogates::Refuse);

// Where a document's top-level parts lie in the text it was parsed from
// (offsets into the whole buffer): the value of each member, in the
// document's member order, and the elements of the lists among them.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};
struct TopLevelLayout {
  struct Member {
    std::optional<TextSpan> value;                  // empty: a value that is neither an object nor a list
    std::optional<std::vector<TextSpan>> elements;  // a list whose elements are all objects or lists
  };
  std::vector<Member> members;  // empty unless the document is an object
};

// A document's text exactly as parsed (lone surrogates already read as
// U+FFFD), with its layout: what a later write copies the unchanged parts
// from.
struct StoredText {
  std::string text;
  TopLevelLayout layout;
};

// As parseInSitu, keeping the text as it was before the parse and its layout
// in `stored`.
Result<void> parseInSitu(Document& document, std::string& buffer, LoneSurrogates lone, StoredText& stored);

// The offset of the first escape at or after `from` that is a lone surrogate,
// or npos. Exact for valid JSON (a backslash then only occurs inside texts).
std::size_t findLoneSurrogate(std::string_view text, std::size_t from = 0);

// Where the value of one member of a written object stands in the buffer:
// out.GetString() + begin up to + end is exactly what write() gives for that
// value alone. A repeated key gets the span of the one member() finds.
struct MemberSpan {
  std::string key;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Serialises compactly into the buffer (cleared first). With `members`, and
// `value` an object, also where each of its members' values went (cleared
// first).
Result<void> write(const Value& value, KeyOrder order, Buffer& out, std::vector<MemberSpan>* members = nullptr);
Result<std::string> toString(const Value& value, KeyOrder order = KeyOrder::Sorted);

// A JSON string literal for the text, quotes included. Should the writer ever
// refuse the text, this throws std::runtime_error rather than return a cut
// literal.
std::string quote(std::string_view text);

// Typed member access on outside input: empty when the member is missing, when
// `object` is not an object, or when the member has another type.
const Value* member(const Value& object, std::string_view key);
Value* member(Value& object, std::string_view key);
std::optional<std::string_view> stringMember(const Value& object, std::string_view key);
std::optional<double> numberMember(const Value& object, std::string_view key);
std::optional<bool> boolMember(const Value& object, std::string_view key);
const Value* arrayMember(const Value& object, std::string_view key);
Value* arrayMember(Value& object, std::string_view key);
const Value* objectMember(const Value& object, std::string_view key);
Value* objectMember(Value& object, std::string_view key);

inline std::string_view view(const Value& string_value) {
  return {string_value.GetString(), string_value.GetStringLength()};
}

// A string value copied into the allocator.
Value string(std::string_view text, Allocator& allocator);

// True when both read the same wherever they are read: equal texts and
// numbers, and objects with the same members (in the same order, or in
// another with each key once). The library's operator== matches a repeated
// key with its first occurrence only, so it can call two different objects
// equal (and one object different from itself).
bool identical(const Value& a, const Value& b);

// A copy that owns every one of its texts (the library's own copy keeps
// pointing into the buffer of an in-place parse). Nesting is bounded by
// kMaxNesting.
Value deepCopy(const Value& value, Allocator& allocator);

// Sets (or adds) a member, copying the key. False, and nothing changed, when
// `object` is not an object (the library would write through a non-object).
bool set(Value& object, std::string_view key, Value value, Allocator& allocator);

}  // namespace merkabo::json
