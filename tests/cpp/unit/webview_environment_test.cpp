/*
 * Checks that one browser switch is added after whatever arguments are already set, separated by a
 * space only when there are some. The joining is tested first on plain values, then through the
 * process environment.
 */
#include "app/webview_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace merkabo {
namespace {

TEST(WebViewEnvironment, AppendsTheMediaSwitch) {
  struct Case {
    std::optional<std::string_view> current;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "--use-fake-ui-for-media-stream"},
      {"", "--use-fake-ui-for-media-stream"},
      {"--lang=es", "--lang=es --use-fake-ui-for-media-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(startup::webViewArguments(c.current), c.expected);
  }
}

TEST(WebViewEnvironment, SetsTheVariable) {
  ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--other", 1);
  startup::applyWebViewEnvironment();
  EXPECT_STREQ(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), "--other --use-fake-ui-for-media-stream");
  ::unsetenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  // With the variable unset, the result is the switch alone, with nothing left from the first
  // call.
  startup::applyWebViewEnvironment();
  EXPECT_STREQ(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), "--use-fake-ui-for-media-stream");
}

}  // namespace
}  // namespace merkabo
