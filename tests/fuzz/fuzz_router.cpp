// The phone API's router over a real shop: a request as a phone could send
// it (request line, headers, blank line, body) goes to routeApiRequest with
// its method, path, token, entity tag and body. Every answer is JSON with an
// error for a refusal, never a 500, and the data file always parses.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.hpp"

using namespace merkabo;

namespace {

std::string_view lineAt(std::string_view& text) {
  const auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Shop shop;
  shop.tick();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view request_line = lineAt(text);
  const auto space = request_line.find(' ');
  const std::string_view method = request_line.substr(0, space);
  std::string_view target = space == std::string_view::npos ? std::string_view() : request_line.substr(space + 1);
  target = target.substr(0, target.find(' '));
  const std::string_view path = target.substr(0, target.find('?'));

  std::optional<std::string> token;
  std::optional<std::string> if_none_match;
  for (std::string_view line = lineAt(text); !line.empty(); line = lineAt(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // "Authorization: Bearer *" stands for the signed-in administrator.
    if (name == "Authorization")
      token = value == "Bearer *" ? shop.token() : std::string(value.substr(value.find(' ') + 1));
    if (name == "If-None-Match") if_none_match = std::string(value);
  }
  const server::ApiReply reply =
      server::routeApiRequest(method, path, text, token, fuzz::kFolder, shop.state(), if_none_match, "127.0.0.1");
  fuzz::Shop::checkReply(reply);
  if (method == "POST") shop.checkFile();
  return 0;
}
