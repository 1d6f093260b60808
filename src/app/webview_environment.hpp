#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace merkabo::startup {

inline constexpr std::string_view kWebViewArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view kFakeMediaUiSwitch = "--use-fake-ui-for-media-stream";

// The variable's new value: the current value, a space and the switch; only
// the switch when the variable is absent or empty.
std::string webViewArguments(std::optional<std::string_view> current);

// Sets the variable from its current value, before any web view exists, so
// the web view grants camera and microphone requests without asking.
void applyWebViewEnvironment();

}  // namespace merkabo::startup
