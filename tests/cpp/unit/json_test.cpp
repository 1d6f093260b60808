#include "common/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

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

TEST(Json, DeeplyNestedInputNeitherCrashesTheParserNorTheWriter) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  auto parsed = json::parse(deep);
  ASSERT_TRUE(parsed.ok());
  auto written = json::toString(*parsed);
  EXPECT_FALSE(written.ok());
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
      {"\xC3", false},                 // cut short
      {"\xC0\xAF", false},             // overlong
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"abcdefgh\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(text::isValidUtf8(c.bytes), c.valid);
  }
  EXPECT_EQ(text::sanitizeUtf8("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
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
