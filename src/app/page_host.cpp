/*
 * Serves the page its embedded files and passes its commands on to the command table, which also
 * supplies the description of how each command travels.
 */
#include "app/page_host.hpp"

#include <utility>

#include "common/json.hpp"

namespace merkabo {

const ui::UiFile* CommandPageHost::file(std::string_view path) const {
  return ui::find(path);
}

// {"<name>": {"transport": "message" | "request", "bulk": "<argument>", "binary": bool}}.
std::string CommandPageHost::commandTransports() const {
  json::Document out(rapidjson::kObjectType);
  auto& a = out.GetAllocator();
  for (const CommandTransport& transport : commands_.transports()) {
    json::Value entry(rapidjson::kObjectType);
    entry.AddMember("transport", json::string(transport.request ? "request" : "message", a), a);
    // A command without a bulk argument gets neither "bulk" nor "binary"; "bodyApart" appears only
    // when true, so the reader must take a missing member as false.
    if (!transport.bulk_argument.empty()) {
      entry.AddMember("bulk", json::string(transport.bulk_argument, a), a);
      entry.AddMember("binary", transport.binary, a);
      if (transport.body_apart) entry.AddMember("bodyApart", true, a);
    }
    // AddMember moves the entry into the document, which requires both to use the same allocator.
    out.AddMember(json::string(transport.name, a), entry, a);
  }
  return jsonText(out);
}

void CommandPageHost::invoke(std::string_view name, std::string args_json, JsonCompletion done) {
  commands_.invoke(name, std::move(args_json), std::move(done));
}

void CommandPageHost::call(std::string_view name, std::string args_json, BodySource body, Completion done) {
  commands_.call(name, std::move(args_json), std::move(body), std::move(done));
}

}  // namespace merkabo
