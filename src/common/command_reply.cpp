/*
 * Turns a reply into one JSON text and gathers a call's raw body into one string. A bulk text
 * stays apart until toJson quotes it or sets it in the parsed object; whole() appends the pieces
 * that the reader hands to its sink.
 */
#include "common/command_reply.hpp"

#include <algorithm>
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
  // The value only points at the body's bytes, sparing a copy; the body outlives this local
  // document.
  json::set(*object, member, json::Value(rapidjson::StringRef(body->data(), body->size())), a);
  return json::toString(*object, json::KeyOrder::AsStored);
}

Result<std::string> BodySource::whole() const {
  std::string out;
  // Room for all of it at once: growing by doubling would hold up to two and
  // a half times a large file for a moment.
  constexpr std::size_t kMostReserved = std::size_t(1) << 30;
  out.reserve(std::min(length, kMostReserved));
  if (read) {
    auto done = read([&out](std::string_view piece) -> Result<void> {
      out.append(piece);
      return {};
    });
    if (!done) return done.failure();
  }
  return out;
}

BodySource BodySource::of(std::shared_ptr<const std::string> bytes) {
  // Taken before the capture below moves the pointer out, which leaves `bytes` null.
  const std::size_t length = bytes->size();
  return {[bytes = std::move(bytes)](const BodySink& sink) { return sink(*bytes); }, length};
}

}  // namespace merkabo
