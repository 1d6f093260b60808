#pragma once
// What a call of a command answers, and how its caller hears of it: the
// types the command table and the window's page bridge share.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// Takes a call's raw body piece by piece; a failure stops the reading.
using BodySink = std::function<Result<void>(std::string_view piece)>;

// The raw body of a call, read once, never on the window's main loop: whole
// (for the command's arguments) or piece by piece into a sink (a file being
// written, so that a large body is never held a second time).
struct BodySource {
  // Hands the body over to the sink, in order; fails with the reading's text.
  std::function<Result<void>(const BodySink& sink)> read;
  // Its announced length, 0 when none was: room made ahead only.
  std::size_t length = 0;

  explicit operator bool() const noexcept { return static_cast<bool>(read); }

  // The body as one text.
  Result<std::string> whole() const;
  // A body that is `bytes`.
  static BodySource of(std::shared_ptr<const std::string> bytes);
};

}  // namespace merkabo
