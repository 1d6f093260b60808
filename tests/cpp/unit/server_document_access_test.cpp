// The document the server keeps between requests: a change that fails or
// throws after touching it must leave nothing behind for the next write.

#include <gtest/gtest.h>

#include <stdexcept>

#include "server/document_access.hpp"
#include "support/api_fixture.hpp"

namespace merkabo {
namespace {

class ServerDocumentAccess : public testing::ApiFixture {
 protected:
  void SetUp() override { writeDocument(testing::smallShop()); }

  double stockOf(const json::Document& document, std::string_view id) {
    for (const json::Value& product : json::arrayMember(document, "products")->GetArray()) {
      if (json::stringMember(product, "id") == id) return json::numberMember(product, "stock").value_or(-1);
    }
    return -1;
  }
};

TEST_F(ServerDocumentAccess, AChangeThatFailsOrThrowsHalfwayIsNeverWrittenByTheNextOne) {
  enum class Ending { Fails, Throws };
  for (const Ending ending : {Ending::Fails, Ending::Throws}) {
    SCOPED_TRACE(ending == Ending::Fails ? "fails" : "throws");
    writeDocument(testing::smallShop());
    const std::string token = signIn("admin", "admin1234");
    ASSERT_EQ(call("GET", "/api/products", "", token).status, 200);  // the document is kept now

    const auto half_done = [&] {
      return state_.documents().change(testing::kFolder, [&](json::Document& document, bool&) -> Result<int> {
        auto& a = document.GetAllocator();
        json::Value& first = (*json::arrayMember(document, "products"))[0];
        EXPECT_TRUE(json::set(first, "stock", json::Value(999), a));
        EXPECT_TRUE(json::set(document, "halfDone", json::Value(true), a));
        if (ending == Ending::Throws) throw std::runtime_error("a failure halfway");
        return fail("a refusal halfway");
      });
    };
    if (ending == Ending::Throws) {
      EXPECT_THROW((void)half_done(), std::runtime_error);
    } else {
      EXPECT_EQ(half_done().error(), "a refusal halfway");
    }

    // The next change, and the reads, see the file as it was.
    EXPECT_EQ(call("POST", "/api/sales", R"({"items":[{"productId":"p2","qty":1}]})", token).status, 200);
    const json::Document stored = document();
    EXPECT_EQ(json::member(stored, "halfDone"), nullptr);
    EXPECT_EQ(stockOf(stored, "p1"), 3);
    EXPECT_EQ(stockOf(stored, "p2"), 9);
    const json::Document served = parse(call("GET", "/api/products", "", token).text());
    EXPECT_EQ(stockOf(served, "p1"), 3);
  }
}

}  // namespace
}  // namespace merkabo
