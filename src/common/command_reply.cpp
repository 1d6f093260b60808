#include "common/command_reply.hpp"

#include <utility>

#include "common/json.hpp"

namespace merkabo {

Reply Reply::text(std::string text) {
  Reply reply{std::string()};
  reply.body = std::move(text);
  return reply;
}

Reply Reply::withMember(std::string object_json, std::string member, std::string text) {
  Reply reply{std::move(object_json)};
  reply.member = std::move(member);
  reply.body = std::move(text);
  return reply;
}

Result<std::string> Reply::toJson() const {
  if (!body) return json;
  if (member.empty()) return json::quote(*body);
  auto object = json::parse(json);
  if (!object || !object->IsObject()) return fail("Respuesta interna no válida");
  auto& a = object->GetAllocator();
  json::set(*object, member, json::Value(rapidjson::StringRef(body->data(), body->size())), a);
  return json::toString(*object, json::KeyOrder::AsStored);
}

}  // namespace merkabo
