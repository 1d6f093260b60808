// The body of every route that reads one, from a signed-in administrator: the
// first byte picks the route, the rest is the body. Decoding refuses with a
// Spanish error or the change is made; the data file always parses.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_common.hpp"

using namespace merkabo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Shop shop;
  if (size == 0) return 0;
  shop.tick();
  static constexpr std::string_view kRoutes[] = {"/api/auth/login", "/api/products", "/api/movements", "/api/sales"};
  const std::string_view path = kRoutes[data[0] % 4];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const server::ApiReply reply =
      server::routeApiRequest("POST", path, body, shop.token(), fuzz::kFolder, shop.state(), std::nullopt, "127.0.0.1");
  fuzz::Shop::checkReply(reply);
  shop.checkFile();
  return 0;
}
