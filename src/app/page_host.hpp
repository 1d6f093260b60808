#pragma once
// The window's page as the program serves it: the embedded interface files
// and the command table.

#include "commands/commands.hpp"
#include "platform/window.hpp"

namespace merkabo {

class CommandPageHost final : public platform::PageHost {
 public:
  explicit CommandPageHost(CommandTable& commands) : commands_(commands) {}

  const ui::UiFile* file(std::string_view path) const override;
  std::string commandTransports() const override;
  void invoke(std::string_view name, std::string args_json, JsonCompletion done) override;
  void call(std::string_view name, std::string args_json, BodySource body, Completion done) override;

 private:
  CommandTable& commands_;
};

}  // namespace merkabo
