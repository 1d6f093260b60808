#pragma once
// Shop documents for the tests of the desktop's document commands.

#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"

namespace merkabo::testing {

// A whole document: the given members (JSON text without the braces) over the
// ten empty ones, as compact JSON with sorted keys.
inline std::string documentWith(const std::string& members) {
  auto document = json::parse(R"({"products":[],"categories":[],"movements":[],"sales":[],"cashSessions":[],)"
                              R"("settings":{},"users":[],"roles":[],"suppliers":[],"quotes":[]})");
  auto extra = json::parse("{" + members + "}");
  EXPECT_TRUE(document.ok() && extra.ok()) << members;
  for (auto& member : extra->GetObject()) {
    json::set(*document, json::view(member.name), json::Value(member.value, document->GetAllocator()),
              document->GetAllocator());
  }
  return *json::toString(*document);
}

}  // namespace merkabo::testing
