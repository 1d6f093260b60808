// The JSON wrapper: whatever it parses it writes, and what it writes parses
// again to the same document (written the same way both times). Nesting,
// numbers and lone surrogates are the hard parts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json.hpp"

using namespace merkabo;

namespace {

void roundTrip(std::string_view text, json::LoneSurrogates lone) {
  auto first = json::parse(text, lone);
  if (!first) return;
  for (const json::KeyOrder order : {json::KeyOrder::Sorted, json::KeyOrder::AsStored}) {
    auto written = json::toString(*first, order);
    // A parsed document is never deeper than a write may go.
    if (!written) std::abort();
    auto second = json::parse(*written, json::LoneSurrogates::Refuse);
    if (!second) std::abort();
    auto rewritten = json::toString(*second, order);
    if (!rewritten || *rewritten != *written) std::abort();
  }
  // In place, the same document as a copy.
  std::string buffer(text);
  json::Document in_place;
  auto parsed_in_place = json::parseInSitu(in_place, buffer, lone);
  if (!parsed_in_place) std::abort();
  auto a = json::toString(*first, json::KeyOrder::AsStored);
  auto b = json::toString(in_place, json::KeyOrder::AsStored);
  if (!a || !b || *a != *b) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip(text, json::LoneSurrogates::Refuse);
  roundTrip(text, json::LoneSurrogates::Replace);
  return 0;
}
