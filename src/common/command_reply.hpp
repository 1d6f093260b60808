#pragma once
// What a call of a command answers, and how its caller hears of it: the
// types the command table and the window's page bridge share.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace merkabo {

// A command's result: JSON text, or a bulk text that travels as raw bytes
// (the document, a file's content) with, for an object result, its other
// members as JSON text.
struct Reply {
  Reply(std::string json_text) : json(std::move(json_text)) {}  // NOLINT(google-explicit-constructor)
  // The result is this text (a JSON string for callers that want JSON).
  static Reply text(std::string text);
  // The result is `object_json` with the member `member` set to `text`.
  static Reply withMember(std::string object_json, std::string member, std::string text);

  // The result as one JSON text, the bulk text put back in its place.
  Result<std::string> toJson() const;

  std::string json;                 // without a body: the whole result
  std::optional<std::string> body;  // the bulk text, when there is one
  std::string member;               // with a body: its member, or "" when it is the whole result
};

// Receives the result or the failure; called exactly once, on any thread.
using Completion = std::function<void(Result<Reply>)>;
// Receives the JSON text of the result or the failure.
using JsonCompletion = std::function<void(Result<std::string>)>;
// Produces the raw body of a call; run on the thread that runs the command.
using BodySource = std::function<Result<std::string>()>;

}  // namespace merkabo
