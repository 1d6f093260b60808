/*
 * Appends one switch to the web view's browser arguments in the process environment, keeping
 * whatever was already set there.
 */
#include "app/webview_environment.hpp"

#include <cstdlib>

namespace merkabo::startup {

std::string webViewArguments(std::optional<std::string_view> current) {
  if (!current || current->empty()) return std::string(kFakeMediaUiSwitch);
  std::string value(*current);
  value += ' ';
  value += kFakeMediaUiSwitch;
  return value;
}

void applyWebViewEnvironment() {
  const std::string name(kWebViewArgumentsVariable);
  const char* current = std::getenv(name.c_str());
  // Built as its own string before setenv, which may invalidate the pointer getenv returned.
  const std::string value =
      webViewArguments(current != nullptr ? std::optional<std::string_view>(current) : std::nullopt);
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace merkabo::startup
