#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace merkabo {
namespace {

// Sets or clears one variable for the scope of a test case.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Paths, DataRootFollowsProgramDataThenXdgThenHome) {
  struct Case {
    std::optional<std::string> programdata;
    std::optional<std::string> xdg;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/datos", "/x", "/srv/datos"},
      {"", "/x/data", "/x/data"},
      {std::nullopt, "/x/data", "/x/data"},
      {std::nullopt, "relative/ignored", "/home/ana/.local/share"},
      {std::nullopt, std::nullopt, "/home/ana/.local/share"},
      // A relative value counts from the current folder.
      {"datos/tienda", "/x", (std::filesystem::current_path() / "datos/tienda").string()},
      {".", "/x", (std::filesystem::current_path() / ".").string()},
  };
  ScopedEnv home("HOME", "/home/ana");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv programdata("PROGRAMDATA", c.programdata);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(platform::dataRoot().string(), c.expected);
  }
}

}  // namespace
}  // namespace merkabo
