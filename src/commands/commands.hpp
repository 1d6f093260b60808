#pragma once
// The command table offered to the interface: named commands with one JSON
// object of named arguments, answering JSON text or one failure text.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/command_reply.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace merkabo {

// How a command's bulk argument is written inside the JSON arguments, when it
// does not come as the raw body of the call.
enum class BulkKind {
  None,
  Text,   // a JSON string (the document)
  Bytes,  // an array of integers 0 to 255, one per byte
};

// The raw body of a call, shared without copying between the threads that
// read, decode and use it.
using Bulk = std::shared_ptr<const std::string>;

// The arguments of one call. Decoding failures carry the command layer's own
// texts; a command decodes everything it needs before it does anything.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const json::Value& object) : command_(command), object_(object) {}
  // `body` carries the argument `body_key` as raw bytes (the page's bridge
  // sends documents and file contents that way).
  CommandArgs(std::string_view command, const json::Value& object, std::string_view body_key, Bulk body)
      : command_(command), object_(object), body_key_(body_key), body_(std::move(body)) {}
  // `body` carries the argument `body_key` as raw bytes not read yet (a
  // command whose body streams).
  CommandArgs(std::string_view command, const json::Value& object, std::string_view body_key, BodySource body)
      : command_(command), object_(object), body_key_(body_key), unread_(std::move(body)) {}

  Result<std::string> string(std::string_view key) const;
  // Absent or null: empty.
  Result<std::optional<std::string>> optionalString(std::string_view key) const;
  // Must be present; null gives empty.
  Result<std::optional<std::string>> nullableString(std::string_view key) const;
  // Absent or null: empty. Otherwise a whole number within [min, max].
  Result<std::optional<std::int64_t>> optionalInteger(std::string_view key, std::int64_t min, std::int64_t max) const;
  // A finite number (no text that looks like one).
  Result<double> number(std::string_view key) const;
  // An array of integers 0 to 255, one per byte.
  Result<std::string> bytes(std::string_view key) const;
  // The command's bulk argument without a copy: the call's raw body, or the
  // JSON member decoded as `kind` says (a text, or an array of bytes).
  Result<Bulk> bulk(std::string_view key, BulkKind kind) const;
  // The same, to be read piece by piece: the call's raw body not read yet
  // (for a command whose body streams), or the bulk argument in memory.
  Result<BodySource> bulkSource(std::string_view key, BulkKind kind) const;

 private:
  std::string missing(std::string_view key) const;
  std::string mistyped(std::string_view key, std::string_view expected) const;

  std::string command_;
  const json::Value& object_;
  std::string body_key_;
  Bulk body_;
  BodySource unread_;
};

enum class RunOn {
  Worker,    // may block for a while: runs on a worker thread, never the window's
  Document,  // waits on the document's locks, with no time-out (another program may
             // hold them): runs on the document queue, so no other command waits behind it
  MainLoop,  // needs the main loop (dialogs, the window): starts there and may finish later
};

struct Command {
  std::string name;
  RunOn run_on = RunOn::Worker;
  std::function<void(const CommandArgs&, Completion)> run;
  // The argument that may come as the raw body of the call, and how it is
  // written when it comes inside the JSON arguments instead.
  std::string bulk_argument = {};
  BulkKind bulk_kind = BulkKind::None;
  // The result carries a bulk text (Reply::text or Reply::withMember).
  bool bulk_result = false;
  // The raw body is not read before the command runs: the command reads it
  // (bulkSource) when and where it needs it, piece by piece.
  bool streamed_body = false;
};

// How the window's page reaches one command: "message" (JSON arguments and
// result through the script message handler) or "request" (a request to the
// page's own scheme, bulk argument and result as raw bytes).
struct CommandTransport {
  std::string name;
  bool request = false;
  std::string bulk_argument;  // "" when none
  bool binary = false;        // the bulk argument is bytes, not text
  // The body is read only while the command runs (streamed_body): the page
  // may send it in a request of its own, after the call (common/apart_bodies.hpp).
  bool body_apart = false;
};

namespace detail {

// Tasks run in order of arrival by a fixed set of threads.
class WorkerQueue {
 public:
  explicit WorkerQueue(std::size_t thread_count);
  ~WorkerQueue();  // joins the threads; tasks not yet started are dropped
  WorkerQueue(const WorkerQueue&) = delete;
  WorkerQueue& operator=(const WorkerQueue&) = delete;

  void post(std::function<void()> task);
  // Tasks running or waiting.
  std::size_t pending() const;
  // Waits until no task runs or waits, at most `limit`; true when none does.
  bool waitIdle(std::chrono::milliseconds limit) const;

 private:
  void loop();

  mutable std::mutex mutex_;  // guards queue_, stopping_, busy_
  std::condition_variable ready_;
  mutable std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t busy_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace detail

class CommandTable {
 public:
  // `worker_count` threads for the Worker commands, and one of its own for the
  // Document commands (the store lets one document access run at a time).
  explicit CommandTable(std::size_t worker_count = 4);
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  void add(Command command);

  // Runs the named command with the arguments' JSON text. Names are exact and
  // case-sensitive. Never throws; every failure reaches `done` as a text. The
  // result is JSON text, a bulk text put back in its place.
  void invoke(std::string_view name, std::string args_json, JsonCompletion done);

  // The same, with the command's bulk argument as the raw body `body` gives
  // (none: inside the JSON), and the result as the command made it. The
  // arguments are read, and the body produced, never on the calling thread
  // (the window's): on the command's own thread, and for a command that runs
  // on the main loop on a worker before it.
  void call(std::string_view name, std::string args_json, BodySource body, Completion done);

  // Which way the page reaches each command.
  std::vector<CommandTransport> transports() const;

  // Commands still running (or waiting to run) on worker threads.
  std::size_t busyWorkers() const;

  // Waits, at most `limit`, for the document commands handed over so far to
  // end (a write of the whole document takes a moment on a large shop); true
  // when none is left.
  bool waitForDocumentCommands(std::chrono::milliseconds limit) const;

  // Runs `task` on a worker thread: for the part of a main-loop command that
  // may block (writing or reading a chosen file after its dialog closed).
  void runOnWorker(std::function<void()> task);

 private:
  std::map<std::string, Command, std::less<>> commands_;
  // Declared last: destroyed first, so no task outlives the commands it runs.
  detail::WorkerQueue workers_;
  detail::WorkerQueue document_worker_;
};

// Serialises a command's result value.
std::string jsonText(const json::Value& value);
std::string jsonText(std::string_view text);
std::string jsonText(const std::optional<std::string>& text);

}  // namespace merkabo
