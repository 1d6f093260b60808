#include "common/json.hpp"

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace merkabo::json {
namespace {

// The reader hands every number over as its text, converted below: its own
// full-precision conversion misreads some literals (0e200, -0e100).
constexpr unsigned kParseFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
constexpr unsigned kInSituFlags = kParseFlags | rapidjson::kParseInsituFlag;

const char* describe(rapidjson::ParseErrorCode code) {
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
      return "el documento está vacío";
    case rapidjson::kParseErrorDocumentRootNotSingular:
      return "hay contenido después del valor principal";
    case rapidjson::kParseErrorValueInvalid:
      return "valor no válido";
    case rapidjson::kParseErrorObjectMissName:
      return "falta el nombre de un miembro del objeto";
    case rapidjson::kParseErrorObjectMissColon:
      return "falta «:» después del nombre de un miembro";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return "falta «,» o «}» después de un miembro del objeto";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return "falta «,» o «]» después de un elemento de la lista";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
      return "escape \\u con dígitos hexadecimales no válidos";
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      return "par sustituto no válido en un texto";
    case rapidjson::kParseErrorStringEscapeInvalid:
      return "secuencia de escape no válida";
    case rapidjson::kParseErrorStringMissQuotationMark:
      return "falta la comilla de cierre de un texto";
    case rapidjson::kParseErrorStringInvalidEncoding:
      return "codificación no válida en un texto";
    case rapidjson::kParseErrorNumberTooBig:
      return "número demasiado grande";
    case rapidjson::kParseErrorNumberMissFraction:
      return "falta la parte decimal de un número";
    case rapidjson::kParseErrorNumberMissExponent:
      return "falta el exponente de un número";
    case rapidjson::kParseErrorTermination:
      return "lectura interrumpida";
    default:
      return "error de sintaxis";
  }
}

// Why the document handler stopped the reader, when it did.
enum class Stop { None, TooDeep, NumberTooBig };

Failure parseFailure(std::string_view text, std::string_view reason, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = offset - line_start + 1;
  return fail("JSON no válido en la línea " + std::to_string(line) + ", columna " + std::to_string(column) + ": " +
              std::string(reason));
}

Failure parseFailure(std::string_view text, rapidjson::ParseErrorCode code, std::size_t offset,
                     Stop stop = Stop::None) {
  if (code == rapidjson::kParseErrorTermination && stop == Stop::TooDeep) {
    return parseFailure(text, "hay más de " + std::to_string(kMaxNesting) + " niveles de listas u objetos anidados",
                        offset);
  }
  if (code == rapidjson::kParseErrorTermination && stop == Stop::NumberTooBig) {
    return parseFailure(text, describe(rapidjson::kParseErrorNumberTooBig), offset);
  }
  return parseFailure(text, describe(code), offset);
}

// The decimal exponent of the first significant digit of a number literal
// that std::from_chars found out of range: below zero it is too small for a
// double (it rounds to zero), otherwise too large.
long long magnitude(std::string_view literal) {
  std::size_t i = literal.starts_with('-') ? 1 : 0;
  long long integer_digits = 0;
  long long leading_fraction_zeros = 0;
  bool significant = false;
  for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
    if (literal[i] != '0') significant = true;
    if (significant) ++integer_digits;
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
      if (!significant && literal[i] == '0') ++leading_fraction_zeros;
      if (literal[i] != '0') significant = true;
    }
  }
  long long exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    const bool negative = i < literal.size() && literal[i] == '-';
    if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) ++i;
    for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
      exponent = std::min(exponent * 10 + (literal[i] - '0'), 1'000'000'000LL);
    }
    if (negative) exponent = -exponent;
  }
  return integer_digits > 0 ? integer_digits - 1 + exponent : exponent - leading_fraction_zeros - 1;
}

// Builds the document from the reader's events (the document's own handler),
// with two rules of its own: nesting stops at kMaxNesting levels, and number
// literals are converted here, correctly rounded (std::from_chars). Integer
// literals that fit 64 bits stay integers, as the library would keep them.
//
// Given a layout, it also notes where the top-level parts lie in the text:
// `cursor` is the reader's position in it (the stream's own pointer), `head`
// the text's start.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(Document& document) : document_(document) {}
  DocumentBuilder(Document& document, TopLevelLayout* layout, const char* const* cursor, const char* head)
      : document_(document), layout_(layout), cursor_(cursor), head_(head) {}

  Stop stop() const { return stop_; }

  bool Null() { return scalar() && document_.Null(); }
  bool Bool(bool b) { return scalar() && document_.Bool(b); }
  bool Int(int i) { return scalar() && document_.Int(i); }
  bool Uint(unsigned i) { return scalar() && document_.Uint(i); }
  bool Int64(std::int64_t i) { return scalar() && document_.Int64(i); }
  bool Uint64(std::uint64_t i) { return scalar() && document_.Uint64(i); }
  bool Double(double d) { return scalar() && document_.Double(d); }
  bool String(const char* text, rapidjson::SizeType length, bool copy) {
    return scalar() && document_.String(text, length, copy);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) {
    if (layout_ != nullptr && depth_ == 1) layout_->members.emplace_back();
    return document_.Key(text, length, copy);
  }
  bool StartObject() { return enter(false) && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    leave();
    return document_.EndObject(members);
  }
  bool StartArray() { return enter(true) && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    leave();
    return document_.EndArray(elements);
  }

  bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    if (!scalar()) return false;
    const char* const end = text + length;
    if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
      if (*text == '-') {
        std::int64_t value = 0;
        if (const auto [at, error] = std::from_chars(text, end, value); error == std::errc() && at == end) {
          return value >= std::numeric_limits<int>::min() ? document_.Int(static_cast<int>(value))
                                                          : document_.Int64(value);
        }
      } else {
        std::uint64_t value = 0;
        if (const auto [at, error] = std::from_chars(text, end, value); error == std::errc() && at == end) {
          return value <= std::numeric_limits<unsigned>::max() ? document_.Uint(static_cast<unsigned>(value))
                                                               : document_.Uint64(value);
        }
      }
    }
    double value = 0;
    const auto [at, error] = std::from_chars(text, end, value);
    if (error == std::errc::result_out_of_range && magnitude({text, length}) < 0) {
      return document_.Double(*text == '-' ? -0.0 : 0.0);
    }
    if (error != std::errc() || at != end || !std::isfinite(value)) {
      stop_ = Stop::NumberTooBig;
      return false;
    }
    return document_.Double(value);
  }

 private:
  bool enter(bool list) {
    if (++depth_ > kMaxNesting) {
      stop_ = Stop::TooDeep;
      return false;
    }
    if (layout_ != nullptr && depth_ <= 3 && !layout_->members.empty()) {
      auto& member = layout_->members.back();
      if (depth_ == 2) {
        member.value = TextSpan{bracket(), 0};
        if (list) member.elements.emplace();
      } else if (depth_ == 3 && member.elements) {
        member.elements->push_back({bracket(), 0});
      }
    }
    return true;
  }

  void leave() {
    if (layout_ != nullptr && depth_ <= 3 && depth_ >= 2 && !layout_->members.empty()) {
      auto& member = layout_->members.back();
      if (depth_ == 2 && member.value) {
        member.value->end = bracket() + 1;
      } else if (depth_ == 3 && member.elements && !member.elements->empty()) {
        member.elements->back().end = bracket() + 1;
      }
    }
    --depth_;
  }

  // A value that is neither an object nor a list: an element of a top-level
  // list makes that list's elements unknown.
  bool scalar() {
    if (layout_ != nullptr && depth_ == 2 && !layout_->members.empty()) layout_->members.back().elements.reset();
    return true;
  }

  // The offset of the bracket the reader stands on: it calls the handler
  // before it takes the bracket.
  std::size_t bracket() const { return static_cast<std::size_t>(*cursor_ - head_); }

  Document& document_;
  TopLevelLayout* layout_ = nullptr;
  const char* const* cursor_ = nullptr;
  const char* head_ = nullptr;
  int depth_ = 0;
  Stop stop_ = Stop::None;
};

// Parses the stream into the document. On failure the document is null.
// With a layout, `head` is where the offsets count from.
template <unsigned Flags, typename Stream>
std::optional<Failure> readInto(Document& document, Stream& stream, std::string_view text,
                                TopLevelLayout* layout = nullptr, const char* head = nullptr) {
  rapidjson::Reader reader;
  rapidjson::ParseResult result;
  Stop stop = Stop::None;
  auto generate = [&](Document& target) {
    DocumentBuilder builder =
        layout != nullptr ? DocumentBuilder(target, layout, &stream.src_, head) : DocumentBuilder(target);
    result = reader.Parse<Flags>(stream, builder);
    stop = builder.stop();
    return !result.IsError();
  };
  document.Populate(generate);
  if (!result.IsError()) return std::nullopt;
  document.SetNull();
  return parseFailure(text, result.Code(), result.Offset(), stop);
}

// The value of four hexadecimal digits at p (end: the end of the text).
std::optional<unsigned> hex4(const char* p, const char* end) {
  if (end - p < 4) return std::nullopt;
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// Every lone surrogate escape of the buffer becomes \uFFFD (same length).
void replaceLoneSurrogates(std::string& buffer, std::size_t first) {
  for (std::size_t at = first; at != std::string::npos; at = findLoneSurrogate(buffer, at + 6)) {
    buffer.replace(at + 2, 4, "FFFD");
  }
}

using Writer = rapidjson::Writer<Buffer>;

bool keyLess(const Value::Member* a, const Value::Member* b) {
  const std::size_t la = a->name.GetStringLength();
  const std::size_t lb = b->name.GetStringLength();
  const int c = std::memcmp(a->name.GetString(), b->name.GetString(), std::min(la, lb));
  return c != 0 ? c < 0 : la < lb;
}

bool writeValue(Writer& w, const Value& v, KeyOrder order, int depth);

// Writes the members of an object in the order asked for; `written` sees
// each member with where its value began and ended in `out` (the writer's
// buffer), when one is given.
template <typename Written>
bool writeMembers(Writer& w, const Value& v, KeyOrder order, int depth, const Buffer* out, Written&& written) {
  const auto one = [&](const Value::Member& m) {
    if (!w.Key(m.name.GetString(), m.name.GetStringLength())) return false;
    // The writer puts the ':' just before the value.
    const std::size_t begin = out != nullptr ? out->GetSize() + 1 : 0;
    if (!writeValue(w, m.value, order, depth + 1)) return false;
    if (out != nullptr) written(m, begin, out->GetSize());
    return true;
  };
  // Objects already in order (every object of a file this program wrote)
  // are written straight away, without sorting a copy of their members.
  const auto in_order = [&v] {
    const Value::Member* previous = nullptr;
    for (const auto& m : v.GetObject()) {
      if (previous != nullptr && keyLess(&m, previous)) return false;
      previous = &m;
    }
    return true;
  };
  if (order == KeyOrder::Sorted && v.MemberCount() > 1 && !in_order()) {
    std::vector<const Value::Member*> members;
    members.reserve(v.MemberCount());
    for (const auto& m : v.GetObject()) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(), keyLess);
    for (const Value::Member* m : members) {
      if (!one(*m)) return false;
    }
  } else {
    for (const auto& m : v.GetObject()) {
      if (!one(m)) return false;
    }
  }
  return true;
}

// `depth`: how many arrays and objects hold the value. Nothing is written
// that a parse would refuse: a document the program cannot read back would
// lock the shop out of its own data.
bool writeValue(Writer& w, const Value& v, KeyOrder order, int depth) {
  if ((v.IsArray() || v.IsObject()) && depth >= kMaxNesting) return false;
  switch (v.GetType()) {
    case rapidjson::kNullType:
      return w.Null();
    case rapidjson::kFalseType:
      return w.Bool(false);
    case rapidjson::kTrueType:
      return w.Bool(true);
    case rapidjson::kStringType:
      return w.String(v.GetString(), v.GetStringLength());
    case rapidjson::kNumberType:
      if (v.IsInt()) return w.Int(v.GetInt());
      if (v.IsUint()) return w.Uint(v.GetUint());
      if (v.IsInt64()) return w.Int64(v.GetInt64());
      if (v.IsUint64()) return w.Uint64(v.GetUint64());
      if (!std::isfinite(v.GetDouble())) return w.Null();
      return w.Double(v.GetDouble());
    case rapidjson::kArrayType: {
      if (!w.StartArray()) return false;
      for (const Value& item : v.GetArray()) {
        if (!writeValue(w, item, order, depth + 1)) return false;
      }
      return w.EndArray(v.Size());
    }
    case rapidjson::kObjectType:
      return w.StartObject() &&
             writeMembers(w, v, order, depth, nullptr, [](const Value::Member&, std::size_t, std::size_t) {}) &&
             w.EndObject(v.MemberCount());
  }
  return false;
}

}  // namespace

std::size_t findLoneSurrogate(std::string_view text, std::size_t from) {
  // Backslashes are rare in a shop's texts: the scan runs at memchr's pace.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin + std::min(from, text.size());
  while ((p = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)))) != nullptr) {
    if (end - p < 2) break;
    if (p[1] != 'u') {
      p += 2;  // any other escape, \\ included
      continue;
    }
    const auto unit = hex4(p + 2, end);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      p += 2;  // not a surrogate (or not an escape the parser accepts at all)
      continue;
    }
    if (*unit >= 0xDC00) return static_cast<std::size_t>(p - begin);  // second half first
    const auto next = end - p >= 12 && p[6] == '\\' && p[7] == 'u' ? hex4(p + 8, end) : std::nullopt;
    if (!next || *next < 0xDC00 || *next > 0xDFFF) return static_cast<std::size_t>(p - begin);
    p += 12;  // a whole pair
  }
  return std::string_view::npos;
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Both readers take a NUL byte for the end of the text and would leave what
// follows unread, and JSON has no place for one: such a text is refused.
std::optional<Failure> nulByte(std::string_view text) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return parseFailure(text, "el texto contiene un carácter nulo", at);
}

}  // namespace

Result<Document> parse(std::string_view text, LoneSurrogates lone) {
  // A whole byte order mark is passed over (by both readers alike); a part
  // of one is text like any other.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (auto failure = nulByte(text)) return std::move(*failure);
  std::string replaced;
  if (lone == LoneSurrogates::Replace) {
    if (const std::size_t first = findLoneSurrogate(text); first != std::string_view::npos) {
      replaced.assign(text);
      replaceLoneSurrogates(replaced, first);
      text = replaced;
    }
  }
  Document document;
  // The plain memory stream: the encoded one would pass over each byte of a
  // byte order mark on its own.
  rapidjson::MemoryStream stream(text.data(), text.size());
  if (auto failure = readInto<kParseFlags>(document, stream, text)) return std::move(*failure);
  if (lone == LoneSurrogates::Refuse) {
    // Scanned after the parse, when every backslash is known to be in a text.
    if (const std::size_t at = findLoneSurrogate(text); at != std::string_view::npos) {
      return parseFailure(text, rapidjson::kParseErrorStringUnicodeSurrogateInvalid, at);
    }
  }
  return document;
}

namespace {

Result<void> parseInSitu(Document& document, std::string& buffer, LoneSurrogates lone, StoredText* stored) {
  const std::size_t start = std::string_view(buffer).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  if (auto failure = nulByte(std::string_view(buffer).substr(start))) return std::move(*failure);
  // The parse overwrites the text: the escapes are looked at first.
  if (const std::size_t first = findLoneSurrogate(buffer, start); first != std::string::npos) {
    if (lone == LoneSurrogates::Refuse) {
      return parseFailure(std::string_view(buffer).substr(start), rapidjson::kParseErrorStringUnicodeSurrogateInvalid,
                          first - start);
    }
    replaceLoneSurrogates(buffer, first);
  }
  if (stored != nullptr) {
    stored->text = buffer;
    stored->layout.members.clear();
  }
  // The position of a failure is counted on the buffer as the parser left it:
  // escapes it decoded before the failure may shift the column slightly.
  rapidjson::InsituStringStream stream(buffer.data() + start);
  if (auto failure = readInto<kInSituFlags>(document, stream, std::string_view(buffer).substr(start),
                                            stored != nullptr ? &stored->layout : nullptr, buffer.data())) {
    if (stored != nullptr) *stored = StoredText{};
    return std::move(*failure);
  }
  // The layout is of an object's members only.
  if (stored != nullptr && !document.IsObject()) stored->layout.members.clear();
  return {};
}

}  // namespace

Result<void> parseInSitu(Document& document, std::string& buffer, LoneSurrogates lone) {
  return parseInSitu(document, buffer, lone, nullptr);
}

Result<void> parseInSitu(Document& document, std::string& buffer, LoneSurrogates lone, StoredText& stored) {
  return parseInSitu(document, buffer, lone, &stored);
}

Result<void> write(const Value& value, KeyOrder order, Buffer& out, std::vector<MemberSpan>* members) {
  out.Clear();
  if (members != nullptr) members->clear();
  Writer writer(out);
  bool ok = false;
  if (members != nullptr && value.IsObject()) {
    ok = writer.StartObject() &&
         writeMembers(writer, value, order, 0, &out,
                      [&](const Value::Member& m, std::size_t begin, std::size_t end) {
                        const std::string_view key(m.name.GetString(), m.name.GetStringLength());
                        const bool seen = std::any_of(members->begin(), members->end(),
                                                      [&](const MemberSpan& span) { return span.key == key; });
                        if (!seen) members->push_back({std::string(key), begin, end});
                      }) &&
         writer.EndObject(value.MemberCount());
  } else {
    ok = writeValue(writer, value, order, 0);
  }
  if (!ok || !writer.IsComplete()) {
    out.Clear();
    if (members != nullptr) members->clear();
    return fail("No se pudo escribir el JSON del documento");
  }
  return {};
}

Result<std::string> toString(const Value& value, KeyOrder order) {
  Buffer buffer;
  if (auto written = write(value, order, buffer); !written) return written.failure();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string quote(std::string_view text) {
  Buffer buffer;
  Writer writer(buffer);
  // This writer takes any bytes, but a refusal must never pass for a literal
  // cut short: it fails the caller's call instead (commands and server
  // handlers turn what they catch into a failure text).
  if (!writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size())) || !writer.IsComplete()) {
    throw std::runtime_error("No se pudo escribir un texto JSON");
  }
  return std::string(buffer.GetString(), buffer.GetSize());
}

const Value* member(const Value& object, std::string_view key) {
  if (!object.IsObject()) return nullptr;
  const auto it = object.FindMember(Value(rapidjson::StringRef(key.data(), key.size())));
  return it == object.MemberEnd() ? nullptr : &it->value;
}

Value* member(Value& object, std::string_view key) {
  return const_cast<Value*>(member(static_cast<const Value&>(object), key));
}

std::optional<std::string_view> stringMember(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || !v->IsString()) return std::nullopt;
  return view(*v);
}

std::optional<double> numberMember(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || !v->IsNumber()) return std::nullopt;
  return v->GetDouble();
}

std::optional<bool> boolMember(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || !v->IsBool()) return std::nullopt;
  return v->GetBool();
}

const Value* arrayMember(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  return v != nullptr && v->IsArray() ? v : nullptr;
}

Value* arrayMember(Value& object, std::string_view key) {
  Value* v = member(object, key);
  return v != nullptr && v->IsArray() ? v : nullptr;
}

const Value* objectMember(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  return v != nullptr && v->IsObject() ? v : nullptr;
}

Value* objectMember(Value& object, std::string_view key) {
  Value* v = member(object, key);
  return v != nullptr && v->IsObject() ? v : nullptr;
}

Value string(std::string_view text, Allocator& allocator) {
  return Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

namespace {

bool repeatsAKey(const Value& object) {
  for (auto x = object.MemberBegin(); x != object.MemberEnd(); ++x) {
    for (auto y = x + 1; y != object.MemberEnd(); ++y) {
      if (view(x->name) == view(y->name)) return true;
    }
  }
  return false;
}

}  // namespace

bool identical(const Value& a, const Value& b) {
  if (a.GetType() != b.GetType()) return false;
  switch (a.GetType()) {
    case rapidjson::kStringType:
      return view(a) == view(b);
    case rapidjson::kNumberType:
      if (a.IsInt64() && b.IsInt64()) return a.GetInt64() == b.GetInt64();
      if (a.IsUint64() && b.IsUint64()) return a.GetUint64() == b.GetUint64();
      return a.GetDouble() == b.GetDouble();
    case rapidjson::kArrayType: {
      if (a.Size() != b.Size()) return false;
      for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
        if (!identical(a[i], b[i])) return false;
      }
      return true;
    }
    case rapidjson::kObjectType: {
      if (a.MemberCount() != b.MemberCount()) return false;
      bool in_order = true;
      for (auto x = a.MemberBegin(), y = b.MemberBegin(); x != a.MemberEnd() && in_order; ++x, ++y) {
        in_order = view(x->name) == view(y->name);
      }
      if (in_order) {
        for (auto x = a.MemberBegin(), y = b.MemberBegin(); x != a.MemberEnd(); ++x, ++y) {
          if (!identical(x->value, y->value)) return false;
        }
        return true;
      }
      // The same keys in another order: each must be there once.
      if (repeatsAKey(a) || repeatsAKey(b)) return false;
      for (const auto& x : a.GetObject()) {
        const Value* y = member(b, view(x.name));
        if (y == nullptr || !identical(x.value, *y)) return false;
      }
      return true;
    }
    default:
      return true;  // null, or the same one of true and false (their types differ)
  }
}

Value deepCopy(const Value& value, Allocator& allocator) {
  switch (value.GetType()) {
    case rapidjson::kStringType:
      return string(view(value), allocator);
    case rapidjson::kArrayType: {
      Value out(rapidjson::kArrayType);
      out.Reserve(value.Size(), allocator);
      for (const Value& item : value.GetArray()) out.PushBack(deepCopy(item, allocator), allocator);
      return out;
    }
    case rapidjson::kObjectType: {
      Value out(rapidjson::kObjectType);
      for (const auto& member : value.GetObject()) {
        out.AddMember(string(view(member.name), allocator), deepCopy(member.value, allocator), allocator);
      }
      return out;
    }
    default:
      return Value(value, allocator);  // numbers, true, false, null
  }
}

bool set(Value& object, std::string_view key, Value value, Allocator& allocator) {
  if (!object.IsObject()) return false;
  if (Value* existing = member(object, key)) {
    *existing = std::move(value);
    return true;
  }
  object.AddMember(string(key, allocator), value, allocator);
  return true;
}

}  // namespace merkabo::json
