#include "common/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace merkabo {
namespace {

TEST(Json, ParsesUnroundedTotalsWithFullPrecision) {
  // The default parse of the library reads these as a neighbouring double.
  for (const char* text : {"2034.9099999999999", "0.30000000000000004", "12.5", "1e-7", "-0"}) {
    SCOPED_TRACE(text);
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->GetDouble(), std::strtod(text, nullptr));
  }
}

TEST(Json, ParseFailureNamesLineAndColumn) {
  auto parsed = json::parse("{\n  \"a\": 1,\n  \"b\" 2\n}");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "JSON no válido en la línea 3, columna 7: falta «:» después del nombre de un miembro");
}

// Both readers take the same texts: a whole byte order mark is passed over,
// a stray byte of one is not, and a NUL byte (which either reader would take
// for the end of the text, leaving what follows unread) is refused.
TEST(Json, TheCopyingAndTheInPlaceReaderAcceptTheSameTexts) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    const char* written;  // nullptr: refused
  } cases[] = {
      {"\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},
      {"\xEF\xBB\xBF", nullptr},
      {"\xEF"
       "1",
       nullptr},
      {"\xBB\xBF[]", nullptr},
      {"\xEF"
       "1\0\xF6\0"s,
       nullptr},  // found by the fuzzer: read as 1 by the copying reader only
      {"1\0garbage"s, nullptr},
      {"{\"a\":1}\0"s, nullptr},
      {"[\"a\0b\"]"s, nullptr},
      {" [1, 2] ", "[1,2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    auto copied = json::parse(c.text);
    std::string buffer = c.text;
    json::Document in_place;
    auto read_in_place = json::parseInSitu(in_place, buffer);
    ASSERT_EQ(copied.ok(), c.written != nullptr) << (copied.ok() ? "" : copied.error());
    ASSERT_EQ(read_in_place.ok(), c.written != nullptr) << (read_in_place.ok() ? "" : read_in_place.error());
    if (c.written == nullptr) continue;
    EXPECT_EQ(*json::toString(*copied, json::KeyOrder::AsStored), c.written);
    EXPECT_EQ(*json::toString(in_place, json::KeyOrder::AsStored), c.written);
  }
  auto nul = json::parse("{\"a\":\n1}\0"s);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "JSON no válido en la línea 2, columna 3: el texto contiene un carácter nulo");
}

TEST(Json, WritesKeysInByteOrderAndNonFiniteAsNull) {
  auto parsed = json::parse(R"({"b":1,"a":{"z":true,"Z":null,"é":"x","e":[3,2.5]},"B":-4})");
  ASSERT_TRUE(parsed.ok());
  json::set(*parsed, "n", json::Value(std::numeric_limits<double>::quiet_NaN()), parsed->GetAllocator());
  json::set(*parsed, "i", json::Value(-std::numeric_limits<double>::infinity()), parsed->GetAllocator());
  auto sorted = json::toString(*parsed, json::KeyOrder::Sorted);
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(*sorted, R"({"B":-4,"a":{"Z":null,"e":[3,2.5],"z":true,"é":"x"},"b":1,"i":null,"n":null})");
  auto stored = json::toString(*parsed, json::KeyOrder::AsStored);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, R"({"b":1,"a":{"z":true,"Z":null,"é":"x","e":[3,2.5]},"B":-4,"n":null,"i":null})");
}

TEST(Json, WrittenObjectsTellWhereEachMembersTextIs) {
  // Each member's span holds exactly what writing that member's value alone
  // gives (the reading routes serve these spans instead of writing again).
  const char* const kCases[] = {
      R"({"b":1,"a":{"y":[1,"x\"\\"],"x":null},"c":"\u00e9\n"})",
      R"({"a":[],"b":{},"c":2.5e-7,"d":-0,"e":true})",
      R"({"k":1,"j":[{"z":1,"a":2}],"k":2})",  // a repeated key: the first one, as member() finds it
      R"({})",
      R"({"only":"x"})",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    auto document = json::parse(text);
    ASSERT_TRUE(document.ok()) << document.error();
    for (const auto order : {json::KeyOrder::Sorted, json::KeyOrder::AsStored}) {
      json::Buffer out;
      std::vector<json::MemberSpan> spans;
      ASSERT_TRUE(json::write(*document, order, out, &spans).ok());
      EXPECT_EQ(std::string(out.GetString(), out.GetSize()), *json::toString(*document, order));
      std::vector<std::string> keys;
      for (const auto& member : document->GetObject()) {
        const std::string key(member.name.GetString(), member.name.GetStringLength());
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
      }
      ASSERT_EQ(spans.size(), keys.size());
      for (const json::MemberSpan& span : spans) {
        SCOPED_TRACE(span.key);
        const json::Value* value = json::member(*document, span.key);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(out.GetString() + span.begin, span.end - span.begin), *json::toString(*value, order));
      }
    }
  }
  // Not an object: no spans, and the text as ever.
  auto list = json::parse("[1,2]");
  json::Buffer out;
  std::vector<json::MemberSpan> spans{{"stale", 0, 1}};
  ASSERT_TRUE(json::write(*list, json::KeyOrder::Sorted, out, &spans).ok());
  EXPECT_TRUE(spans.empty());
  EXPECT_EQ(std::string(out.GetString(), out.GetSize()), "[1,2]");
}

TEST(Json, NestingBeyondTheLimitIsAParseErrorWhereverItIs) {
  const auto nested = [](int levels, const std::string& open, const std::string& close, const std::string& inner) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  const std::string too_deep = "nivel";  // the word the refusal uses
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"arrays at the limit", nested(json::kMaxNesting, "[", "]", "1"), true},
      {"objects at the limit", nested(json::kMaxNesting, "{\"a\":", "}", "1"), true},
      {"arrays one level too deep", nested(json::kMaxNesting + 1, "[", "]", ""), false},
      {"a product name 80 000 levels deep", R"({"products":[{"id":"p1","name":)" + nested(80000, "[", "]", "") + "}]}",
       false},
      {"mixed, 200 000 levels", nested(100000, "[{\"x\":", "}]", "null"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = json::parse(c.text);
    std::string buffer = c.text;
    json::Document in_place;
    auto parsed_in_place = json::parseInSitu(in_place, buffer);
    ASSERT_EQ(parsed.ok(), c.accepted);
    ASSERT_EQ(parsed_in_place.ok(), c.accepted);
    if (c.accepted) {
      // What is accepted can be copied and written back.
      json::Document copy;
      copy.CopyFrom(*parsed, copy.GetAllocator());
      auto written = json::toString(copy, json::KeyOrder::AsStored);
      ASSERT_TRUE(written.ok());
      EXPECT_EQ(*written, c.text);
    } else {
      EXPECT_NE(parsed.error().find(too_deep), std::string::npos) << parsed.error();
      EXPECT_NE(parsed_in_place.error().find(too_deep), std::string::npos) << parsed_in_place.error();
      EXPECT_TRUE(in_place.IsNull());
    }
  }
}

TEST(Json, EveryNumberLiteralIsReadCorrectlyRounded) {
  // The library's own full-precision conversion read 0e200 as 7.846e56 and
  // -0e100 as 1.998e146, and refused 0e100 as negative.
  struct Case {
    const char* literal;
    double expected;
  };
  const double smallest = std::numeric_limits<double>::denorm_min();
  const Case cases[] = {
      {"0e200", 0.0},
      {"-0e100", -0.0},
      {"0e100", 0.0},
      {"0.0e308", 0.0},
      {"0E-400", 0.0},
      {"0.000e+300", 0.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2.4703282292062327e-324", 0.0},  // just under half the smallest: rounds to zero
      {"2.4703282292062328e-324", smallest},
      {"4.9e-324", smallest},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"2.2250738585072012e-308", 2.2250738585072014e-308},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1.7976931348623158e308", std::numeric_limits<double>::max()},
      {"2034.9099999999999", 2034.9099999999999},
      {"0.30000000000000004", 0.30000000000000004},
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775808.0},
      {"123456789012345678901234567890e-20", 1234567890.1234567},
      {"0.00000000000000000000000000000000000000000001e44", 1.0},
      {"1e-7", 1e-7},
      {"-12.5E+1", -125.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    const std::string text = std::string("[") + c.literal + "]";
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    std::string buffer = text;
    json::Document in_place;
    ASSERT_TRUE(json::parseInSitu(in_place, buffer).ok());
    for (const json::Value* value : {&(*parsed)[0], &in_place[0]}) {
      ASSERT_TRUE(value->IsNumber());
      EXPECT_EQ(value->GetDouble(), c.expected);
      EXPECT_EQ(std::signbit(value->GetDouble()), std::signbit(c.expected));
    }
  }
}

TEST(Json, IntegersStayIntegersAndOverflowingNumbersAreRefused) {
  struct Case {
    const char* literal;
    bool is_int;
    bool is_int64;
    bool is_uint64;
  };
  for (const Case& c :
       {Case{"-0", true, true, true}, Case{"42", true, true, true}, Case{"-2147483649", false, true, false},
        Case{"4294967295", false, true, true}, Case{"18446744073709551615", false, false, true},
        Case{"-9223372036854775808", false, true, false}}) {
    SCOPED_TRACE(c.literal);
    auto parsed = json::parse(c.literal);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->IsInt(), c.is_int);
    EXPECT_EQ(parsed->IsInt64(), c.is_int64);
    EXPECT_EQ(parsed->IsUint64(), c.is_uint64);
    EXPECT_EQ(*json::toString(*parsed), std::string(c.literal) == "-0" ? "0" : c.literal);
  }
  for (const char* literal : {"1e309", "-1.7976931348623159e308", "10e308", "1e400"}) {
    SCOPED_TRACE(literal);
    auto parsed = json::parse(std::string(R"({"price":)") + literal + "}");
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().find("número demasiado grande"), std::string::npos) << parsed.error();
  }
}

TEST(Json, TypedMembersRefuseOtherTypes) {
  auto parsed = json::parse(R"({"s":"x","n":2,"b":true,"a":[],"o":{},"z":null})");
  ASSERT_TRUE(parsed.ok());
  const json::Value& v = *parsed;
  EXPECT_EQ(json::stringMember(v, "s"), "x");
  EXPECT_FALSE(json::stringMember(v, "n"));
  EXPECT_EQ(json::numberMember(v, "n"), 2.0);
  EXPECT_FALSE(json::numberMember(v, "s"));
  EXPECT_EQ(json::boolMember(v, "b"), true);
  EXPECT_NE(json::arrayMember(v, "a"), nullptr);
  EXPECT_EQ(json::arrayMember(v, "o"), nullptr);
  EXPECT_NE(json::objectMember(v, "o"), nullptr);
  EXPECT_EQ(json::member(v, "missing"), nullptr);
  EXPECT_EQ(json::stringMember(json::Value(3), "s"), std::nullopt);
}

TEST(Json, OutsideTextWithHalfASurrogatePairIsAParseError) {
  // The library alone would store a lone \udc00 as ED B0 80, which is not UTF-8.
  struct Case {
    std::string text;
    std::optional<std::string> value;  // the text read back, or a failure
  };
  const Case cases[] = {
      {R"("X\udc00Y")", std::nullopt},
      {R"("\uDFFF")", std::nullopt},
      {R"({"a":["ok","\udc00"]})", std::nullopt},
      {R"({"\udc00":1})", std::nullopt},
      {R"("\ud800")", std::nullopt},
      {R"("\ud800x")", std::nullopt},
      {R"("\ud800\u0041")", std::nullopt},
      {R"("\ud800\ud800")", std::nullopt},
      {R"("\udc00\ud800")", std::nullopt},
      {R"("\ud83d\udce6")", "\xF0\x9F\x93\xA6"},
      {R"("\uD83D\uDCE6 caja")", "\xF0\x9F\x93\xA6 caja"},
      {R"("\\udc00")", "\\udc00"},
      {R"("\\\udc00")", std::nullopt},
      {R"("\u00e9\ud7ff\ue000")", "\xC3\xA9\xED\x9F\xBF\xEE\x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = json::parse(c.text);
    std::string buffer = c.text;
    json::Document in_place;
    auto parsed_in_place = json::parseInSitu(in_place, buffer);
    if (!c.value) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_TRUE(parsed.error().starts_with("JSON no válido en la línea 1")) << parsed.error();
      EXPECT_FALSE(parsed_in_place.ok());
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_TRUE(parsed_in_place.ok()) << parsed_in_place.error();
    EXPECT_EQ(json::view(*parsed), *c.value);
    EXPECT_EQ(json::view(in_place), *c.value);
  }
  EXPECT_EQ(json::parse(R"({"name":"X\udc00Y","price":1})").error(),
            "JSON no válido en la línea 1, columna 11: par sustituto no válido en un texto");
  EXPECT_EQ(json::findLoneSurrogate(R"(["\ud83d\udce6","\\u","\udc00"])"), 23U);
  EXPECT_EQ(json::findLoneSurrogate(R"(["\ud83d\udce6","\\udc00"])"), std::string::npos);
}

TEST(Json, StoredTextReadsHalfASurrogatePairAsAReplacementCharacter) {
  // The interface's JSON writer escapes a lone surrogate of a text this way;
  // the file stays readable and whatever is written back is UTF-8.
  const std::string stored =
      R"({"a":"X\udc00Y","b":"\ud800","c":"\ud83d\udce6","\udc01":"k","d":"\ud800\ud800\udc00","e":"\\udc00"})";
  const std::string expected =
      "{\"a\":\"X\xEF\xBF\xBDY\",\"b\":\"\xEF\xBF\xBD\",\"c\":\"\xF0\x9F\x93\xA6\","
      "\"d\":\"\xEF\xBF\xBD\xF0\x90\x80\x80\",\"e\":\"\\\\udc00\",\"\xEF\xBF\xBD\":\"k\"}";
  auto parsed = json::parse(stored, json::LoneSurrogates::Replace);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*json::toString(*parsed), expected);
  std::string buffer = stored;
  json::Document in_place;
  ASSERT_TRUE(json::parseInSitu(in_place, buffer, json::LoneSurrogates::Replace).ok());
  EXPECT_EQ(*json::toString(in_place), expected);
  EXPECT_TRUE(text::isValidUtf8(expected));
}

TEST(Json, SetRefusesValuesThatAreNotObjects) {
  json::Document document;
  document.Parse("[5,{}]");
  auto& a = document.GetAllocator();
  EXPECT_FALSE(json::set(document[0], "cashSales", json::Value(1), a));
  EXPECT_FALSE(json::set(document, "x", json::Value(1), a));
  EXPECT_TRUE(json::set(document[1], "cashSales", json::Value(1), a));
  EXPECT_EQ(*json::toString(document), R"([5,{"cashSales":1}])");
}

TEST(Text, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii text, long enough for the fast path", true},
      {"ñandú €", true},
      {"\xF0\x9F\x93\xA6 caja", true},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"abcdefgh\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(text::isValidUtf8(c.bytes), c.valid);
  }
  EXPECT_EQ(text::sanitizeUtf8("a\xFF"
                               "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Text, BlankMeansOnlyUnicodeWhiteSpace) {
  EXPECT_TRUE(text::isBlank(""));
  EXPECT_TRUE(text::isBlank("   \n"));
  EXPECT_TRUE(text::isBlank("\t\r\n\xC2\xA0\xE3\x80\x80"));  // no-break space, ideographic space
  EXPECT_FALSE(text::isBlank("  {} "));
  EXPECT_FALSE(text::isBlank("\xEF\xBB\xBF"));  // a byte-order mark is not white space
}

}  // namespace
}  // namespace merkabo
