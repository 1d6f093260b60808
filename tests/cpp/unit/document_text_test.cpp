// A save written from the file's own text: where the parse finds each
// top-level value and list element, and the spliced text after changes,
// which must read back as exactly the changed document, keep the bytes of
// what did not change, and splice again from itself.

#include "app/document_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/document_changes.hpp"
#include "common/json.hpp"
#include "support/documents.hpp"

namespace merkabo {
namespace {

struct Parsed {
  std::string buffer;
  json::Document document;
  json::StoredText stored;
};

std::unique_ptr<Parsed> parseKeeping(const std::string& text) {
  auto parsed = std::make_unique<Parsed>();
  parsed->buffer = text;
  auto ok = json::parseInSitu(parsed->document, parsed->buffer, json::LoneSurrogates::Replace, parsed->stored);
  EXPECT_TRUE(ok.ok()) << (ok.ok() ? "" : ok.error());
  return parsed;
}

// Every span the layout names holds exactly the value it is the span of.
void expectLayoutFits(const json::Value& document, const std::string& text, const json::TopLevelLayout& layout) {
  ASSERT_TRUE(document.IsObject());
  ASSERT_EQ(layout.members.size(), document.MemberCount());
  std::size_t i = 0;
  for (const auto& member : document.GetObject()) {
    const auto& spans = layout.members[i++];
    SCOPED_TRACE(std::string(json::view(member.name)));
    EXPECT_EQ(spans.value.has_value(), member.value.IsObject() || member.value.IsArray());
    if (spans.value) {
      auto value = json::parse(text.substr(spans.value->begin, spans.value->end - spans.value->begin),
                               json::LoneSurrogates::Replace);
      ASSERT_TRUE(value.ok());
      EXPECT_TRUE(json::identical(*value, member.value));
    }
    if (spans.elements) {
      ASSERT_TRUE(member.value.IsArray());
      ASSERT_EQ(spans.elements->size(), member.value.Size());
      for (rapidjson::SizeType k = 0; k < member.value.Size(); ++k) {
        const auto& span = (*spans.elements)[k];
        auto element = json::parse(text.substr(span.begin, span.end - span.begin), json::LoneSurrogates::Replace);
        ASSERT_TRUE(element.ok()) << k;
        EXPECT_TRUE(json::identical(*element, member.value[k])) << k;
      }
    }
  }
}

TEST(DocumentLayout, TheParseFindsEachTopLevelValueAndEachListElementInTheText) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<bool> elements_known;  // per member, in order
  };
  const std::vector<Case> cases = {
      {"compact", R"({"a":[{"id":"1"},{"id":"2"}],"b":{"x":1},"c":[]})", {true, false, true}},
      {"pretty",
       "{\n  \"a\" : [ {\"id\": \"1\"} ,\n\t{\"id\":\"2\"}\n ],\n  \"b\": { \"x\" : [1, 2] }\n}\n",
       {true, false}},
      {"byte order mark", "\xEF\xBB\xBF{\"a\":[{\"id\":\"1\"}]}", {true}},
      {"escapes before the spans", R"({"k\"ey\u00e9":[{"t":"a\\\"b\n"}],"z":[[1],[2,[3]]]})", {true, true}},
      {"lone surrogate, read as U+FFFD", R"({"a":[{"name":"x\ud800y"}],"b":[{"name":"\udc00"}]})", {true, true}},
      {"scalars in a list", R"({"a":[{"id":"1"},2,"three"],"b":[null]})", {false, false}},
      {"scalar members",
       R"({"version":2,"name":"tienda","a":[{"id":"1"}],"on":true,"none":null})",
       {false, false, true, false, false}},
      {"a repeated key", R"({"a":[{"id":"1"}],"a":[{"id":"2"},{"id":"3"}]})", {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseKeeping(c.text);
    expectLayoutFits(parsed->document, parsed->stored.text, parsed->stored.layout);
    ASSERT_EQ(parsed->stored.layout.members.size(), c.elements_known.size());
    for (std::size_t i = 0; i < c.elements_known.size(); ++i) {
      EXPECT_EQ(parsed->stored.layout.members[i].elements.has_value(), c.elements_known[i]) << i;
    }
  }
  // Not an object: no layout; a failed parse leaves none either.
  for (const std::string text : {"[{\"a\":1}]", "\"text\"", "{\"a\":[{\"id\":1}"}) {
    json::Document document;
    std::string buffer = text;
    json::StoredText stored;
    (void)json::parseInSitu(document, buffer, json::LoneSurrogates::Replace, stored);
    EXPECT_TRUE(stored.layout.members.empty()) << text;
  }
}

// A pretty-printed shop, as a backup or another program may have left it.
const char* const kPrettyShop = R"({
  "products": [
    { "id": "p1", "name": "Arroz 1 kg", "price": 8.5, "stock": 10, "photo": "data:image/png;base64,AAAA" },
    { "id": "p2", "name": "Azúcar",  "price": 7, "stock": 4 }
  ],
  "categories": [ { "id": "c1", "name": "Abarrotes" }, { "id": "c2", "name": "Limpieza" } ],
  "movements": [ { "id": "m1", "productId": "p1", "type": "in", "qty": 10 } ],
  "sales": [ { "id": "s1", "number": "V-1", "total": 8.5 }, { "id": "s2", "number": "V-2", "total": 7 } ],
  "cashSessions": [],
  "settings": { "businessName": "Tienda Rosa", "currency": "Bs" },
  "users": [ { "id": "u1", "username": "admin" } ],
  "roles": [],
  "suppliers": [ "sin id", { "id": "sp1" } ],
  "quotes": []
})";

// A sale of p1 at the counter, a deleted category, a renamed shop.
const char* const kSaleChanges = R"({"collections":{
  "sales":{"added":[{"id":"s3","number":"V-3","total":8.5,"note":"ñandú \u2014 ok"}]},
  "movements":{"added":[{"id":"m2","productId":"p1","type":"out","qty":1}]},
  "products":{"changed":[{"base":{"id":"p1","name":"Arroz 1 kg","price":8.5,"stock":10,
                                  "photo":"data:image/png;base64,AAAA"},
                          "ours":{"id":"p1","name":"Arroz 1 kg","price":8.5,"stock":9,
                                  "photo":"data:image/png;base64,AAAA"}}]},
  "categories":{"deleted":["c2"]}},
  "settings":{"base":{"businessName":"Tienda Rosa","currency":"Bs"},
              "ours":{"businessName":"Tienda Rosa Norte","currency":"Bs"}}})";

TEST(DocumentSplice, ASaveIsTheChangedDocumentWithTheFilesOwnBytesForWhatDidNotChange) {
  auto file = parseKeeping(kPrettyShop);
  const lib::DocumentText stored(std::move(file->stored));
  auto changes = json::parse(kSaleChanges);
  ASSERT_TRUE(changes.ok());
  lib::ChangeOrigins origins;
  ASSERT_FALSE(lib::applyDocumentChanges(file->document, *changes, &origins));

  auto spliced = lib::spliceDocument(file->document, stored, origins);
  ASSERT_TRUE(spliced.has_value());
  const std::string text = spliced->joined();
  EXPECT_EQ(text.size(), spliced->size());
  auto reread = json::parse(text);
  ASSERT_TRUE(reread.ok()) << text;
  EXPECT_TRUE(json::identical(*reread, file->document)) << text;
  expectLayoutFits(file->document, text, spliced->layout());

  // The records and lists the sale did not touch keep their bytes, spaces and
  // all; what it changed is written anew.
  for (const char* kept :
       {R"({ "id": "p2", "name": "Azúcar",  "price": 7, "stock": 4 })",
        R"({ "id": "s1", "number": "V-1", "total": 8.5 }, { "id": "s2", "number": "V-2", "total": 7 })",
        R"([ { "id": "u1", "username": "admin" } ])", R"({ "id": "c1", "name": "Abarrotes" })",
        R"({ "id": "m1", "productId": "p1", "type": "in", "qty": 10 })", R"("sin id", { "id": "sp1" })"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
  EXPECT_EQ(text.find("Limpieza"), std::string::npos);
  EXPECT_NE(text.find(R"("stock":9)"), std::string::npos);
  EXPECT_NE(text.find(R"("businessName":"Tienda Rosa Norte")"), std::string::npos);
  // The file as read is still one piece, apart from where the sale went.
  EXPECT_LT(spliced->pieces().size(), 40u);
}

TEST(DocumentSplice, SavesOneAfterTheOtherSpliceFromTheLastText) {
  auto file = parseKeeping(kPrettyShop);
  auto stored = std::make_unique<lib::DocumentText>(std::move(file->stored));
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const std::string n = std::to_string(round);
    // A sale and its movement, a product's stock, a new product every third
    // round, and the oldest sale deleted every fifth.
    std::string collections = R"("sales":{"added":[{"id":"sale-)" + n + R"(","total":)" + n + "}]";
    if (round % 5 == 4) collections += R"(,"deleted":["s1"])";
    collections += R"(},"movements":{"added":[{"id":"mov-)" + n + R"("}]})";
    if (round % 3 == 0) collections += R"(,"products":{"added":[{"id":"new-)" + n + R"(","name":"Nuevo )" + n + "\"}]}";
    auto changes = json::parse("{\"collections\":{" + collections + "}}");
    ASSERT_TRUE(changes.ok());
    lib::ChangeOrigins origins;
    ASSERT_FALSE(lib::applyDocumentChanges(file->document, *changes, &origins));
    auto spliced = lib::spliceDocument(file->document, *stored, origins);
    ASSERT_TRUE(spliced.has_value());
    const std::string text = spliced->joined();
    auto reread = json::parse(text);
    ASSERT_TRUE(reread.ok());
    ASSERT_TRUE(json::identical(*reread, file->document));
    expectLayoutFits(file->document, text, spliced->layout());
    stored = std::make_unique<lib::DocumentText>(std::move(*spliced));
  }
  // Thirty saves later the text is still a few pieces per save, not one per
  // record of the shop.
  EXPECT_LT(stored->pieces().size(), 400u);
}

TEST(DocumentSplice, ATextThatDoesNotFitTheDocumentIsWrittenWhole) {
  auto file = parseKeeping(testing::documentWith(R"("sales":[{"id":"s1"}])"));
  const lib::DocumentText stored(std::move(file->stored));
  // A member more than the text had.
  json::Document changed;
  changed.CopyFrom(file->document, changed.GetAllocator());
  changed.AddMember("extra", json::Value(rapidjson::kArrayType), changed.GetAllocator());
  EXPECT_FALSE(lib::spliceDocument(changed, stored, {}).has_value());
  // A key twice: which one the changes went into is not known here.
  auto twice = parseKeeping(R"({"sales":[{"id":"s1"}],"sales":[]})");
  const lib::DocumentText twice_stored(std::move(twice->stored));
  EXPECT_FALSE(lib::spliceDocument(twice->document, twice_stored, {}).has_value());
  // Not an object.
  EXPECT_FALSE(lib::spliceDocument(json::Value(rapidjson::kArrayType), stored, {}).has_value());
}

}  // namespace
}  // namespace merkabo
