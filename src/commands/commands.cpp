/*
 * Runs named commands on the thread each one asks for and delivers at most one result or failure
 * text per call. A call finds its command, then a worker thread parses the JSON arguments and
 * settles the body before the command's own function runs: on the worker pool, on the single
 * document thread, or on the main loop after that first step. Queued tasks refer to the stored
 * command, so replacing a command while a call to it is pending changes it under the running
 * thread.
 */
#include "commands/commands.hpp"

#include <atomic>
#include <cmath>
#include <exception>
#include <memory>

#include "platform/main_loop.hpp"
#include "platform/threads.hpp"

namespace merkabo {

std::string CommandArgs::missing(std::string_view key) const {
  return "Falta el argumento «" + std::string(key) + "» del comando " + command_;
}

// The expected text completes the sentence after "debe ser", so callers pass a noun phrase such as
// "un texto".
std::string CommandArgs::mistyped(std::string_view key, std::string_view expected) const {
  return "El argumento «" + std::string(key) + "» del comando " + command_ + " debe ser " + std::string(expected);
}

// A null member counts as mistyped here, not as missing.
Result<std::string> CommandArgs::string(std::string_view key) const {
  const json::Value* value = json::member(object_, key);
  if (value == nullptr) return fail(missing(key));
  if (!value->IsString()) return fail(mistyped(key, "un texto"));
  return std::string(json::view(*value));
}

Result<std::optional<std::string>> CommandArgs::optionalString(std::string_view key) const {
  const json::Value* value = json::member(object_, key);
  if (value == nullptr || value->IsNull()) return std::optional<std::string>();
  if (!value->IsString()) return fail(mistyped(key, "un texto o null"));
  return std::optional<std::string>(std::string(json::view(*value)));
}

// Presence is tested first because optionalString treats an absent member and a null one alike.
Result<std::optional<std::string>> CommandArgs::nullableString(std::string_view key) const {
  if (json::member(object_, key) == nullptr) return fail(missing(key));
  return optionalString(key);
}

Result<std::optional<std::int64_t>> CommandArgs::optionalInteger(std::string_view key, std::int64_t min,
                                                                 std::int64_t max) const {
  const json::Value* value = json::member(object_, key);
  if (value == nullptr || value->IsNull()) return std::optional<std::int64_t>();
  const std::string expected =
      "un número entero entre " + std::to_string(min) + " y " + std::to_string(max) + " o null";
  // RapidJSON stores 3.0 as a double, so it fails this test; with limits 1 and 10, 10 passes while
  // 11 and 3.0 get the same failure text.
  if (value->IsInt64()) {
    const std::int64_t n = value->GetInt64();
    if (n >= min && n <= max) return std::optional<std::int64_t>(n);
  }
  return fail(mistyped(key, expected));
}

Result<double> CommandArgs::number(std::string_view key) const {
  const json::Value* value = json::member(object_, key);
  if (value == nullptr) return fail(missing(key));
  if (!value->IsNumber() || !std::isfinite(value->GetDouble())) return fail(mistyped(key, "un número"));
  return value->GetDouble();
}

// One bad element fails the whole list: [0, 255] gives two bytes, while [256], [-1] or [1.5] gives
// none. An empty array is valid and gives an empty string.
Result<std::string> CommandArgs::bytes(std::string_view key) const {
  const json::Value* value = json::member(object_, key);
  if (value == nullptr) return fail(missing(key));
  if (!value->IsArray()) return fail(mistyped(key, "una lista de bytes (números enteros de 0 a 255)"));
  std::string out;
  out.reserve(value->Size());
  for (const json::Value& item : value->GetArray()) {
    if (!item.IsUint() || item.GetUint() > 255) {
      return fail(mistyped(key, "una lista de bytes (números enteros de 0 a 255)"));
    }
    out.push_back(static_cast<char>(item.GetUint()));
  }
  return out;
}

// A body not read yet is handed on as it is; anything else is first brought into memory by bulk
// and then wrapped as a source.
Result<BodySource> CommandArgs::bulkSource(std::string_view key, BulkKind kind) const {
  if (unread_ && key == body_key_) return unread_;
  auto bulk_argument = bulk(key, kind);
  if (!bulk_argument) return bulk_argument.failure();
  return BodySource::of(std::move(*bulk_argument));
}

// Looks for the content in order: the unread body, the body in memory, then the JSON member. Any
// kind other than Bytes is decoded as text.
Result<Bulk> CommandArgs::bulk(std::string_view key, BulkKind kind) const {
  // This reads the source to its end. One made by ApartBodies::forCall can be read only once, so
  // asking again for such a body fails.
  if (unread_ && key == body_key_) {
    auto whole = unread_.whole();
    if (!whole) return whole.failure();
    return Bulk(std::make_shared<const std::string>(std::move(*whole)));
  }
  if (body_ && key == body_key_) return body_;
  if (kind == BulkKind::Bytes) {
    auto decoded = bytes(key);
    if (!decoded) return decoded.failure();
    return Bulk(std::make_shared<const std::string>(std::move(*decoded)));
  }
  auto text = string(key);
  if (!text) return text.failure();
  return Bulk(std::make_shared<const std::string>(std::move(*text)));
}

namespace detail {

// The threads start using the mutex, the queue and the counters at once, which is why threads_ is
// the last member declared: the others are already built.
WorkerQueue::WorkerQueue(std::size_t thread_count) {
  for (std::size_t i = 0; i < thread_count; ++i) threads_.emplace_back([this] { loop(); });
}

WorkerQueue::~WorkerQueue() {
  {
    std::lock_guard guard(mutex_);
    // Set under the mutex so that a thread about to sleep in loop cannot miss the change and wait
    // forever, which would block the join.
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerQueue::post(std::function<void()> task) {
  {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

std::size_t WorkerQueue::pending() const {
  std::lock_guard guard(mutex_);
  // Both numbers are read under one lock, so a task passing from waiting to running is counted
  // exactly once.
  return busy_ + queue_.size();
}

bool WorkerQueue::waitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Tasks posted during the wait prolong it, since the whole queue must be empty. On time-out the
  // result is the condition's value at that moment.
  return idle_.wait_for(lock, limit, [this] { return busy_ == 0 && queue_.empty(); });
}

void WorkerQueue::loop() {
  platform::nameThisThread("merkabo-command");
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue is touched, so tasks still waiting at shutdown are not run.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      // Counted in the same locked step as the removal; otherwise waitIdle could see an empty
      // queue and no busy thread while a task was about to start.
      ++busy_;
    }
    // Runs without the lock, so tasks can post others. An exception leaving this call would end
    // the process, hence the catches in runOnWorker and guarded.
    task();
    {
      std::lock_guard guard(mutex_);
      --busy_;
    }
    idle_.notify_all();
  }
}

}  // namespace detail

CommandTable::CommandTable(std::size_t worker_count) : workers_(worker_count), document_worker_(1) {}

void CommandTable::add(Command command) {
  // Copied first because the command itself is moved in the next statement. A second command with
  // the same name replaces the first.
  std::string name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

std::size_t CommandTable::busyWorkers() const {
  // The two counts are taken one after the other, not as one snapshot. A main-loop command counts
  // only while its arguments are being read.
  return workers_.pending() + document_worker_.pending();
}

bool CommandTable::waitForDocumentCommands(std::chrono::milliseconds limit) const {
  return document_worker_.waitIdle(limit);
}

void CommandTable::runOnWorker(std::function<void()> task) {
  workers_.post([task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // A task reports its own failures; an escaped one never ends a worker.
    }
  });
}

namespace {

// The arguments' JSON text as an object, or the command layer's failure text.
Result<json::Document> parseArguments(const Command& command, std::string_view args_json) {
  // Empty text stands for no arguments and is read as {}.
  auto parsed = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
  if (!parsed) return fail("Los argumentos del comando " + command.name + " no son JSON válido: " + parsed.error());
  if (!parsed->IsObject()) return fail("Los argumentos del comando " + command.name + " deben ser un objeto JSON");
  return parsed;
}

// Runs `body` so that nothing it throws escapes: the call fails with a text.
template <typename Body>
void guarded(const Command& command, const Completion& finish, Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    // If the body had already finished the call before throwing, the flag in call drops this
    // second result.
    finish(fail("Error interno en " + command.name + ": " + error.what()));
  } catch (...) {
    finish(fail("Error interno en " + command.name));
  }
}

}  // namespace

void CommandTable::invoke(std::string_view name, std::string args_json, JsonCompletion done) {
  call(name, std::move(args_json), BodySource(), [done = std::move(done)](Result<Reply> reply) {
    if (!reply) return done(reply.failure());
    done(reply->toJson());
  });
}

namespace {

// One call on its way: the arguments as they arrived, then as read.
struct PendingCall {
  std::string args_json;
  BodySource body_source;
  // CommandArgs keeps a reference to this document, so it must stay alive while the command's
  // function runs.
  json::Document arguments;
  Bulk body;
  // The raw body, for a command whose body streams.
  BodySource unread;
};

// Reads the arguments and the body; on the thread that runs the command (or,
// for the main loop's commands, on a worker before it).
Result<void> readCall(const Command& command, PendingCall& call) {
  auto parsed = parseArguments(command, call.args_json);
  std::string().swap(call.args_json);  // the parsed copy is all that is needed now
  if (!parsed) return parsed.failure();
  call.arguments = std::move(*parsed);
  // A streamed command without a bulk argument takes the other branch, since there is no key under
  // which to hand it the body.
  if (call.body_source && command.streamed_body && !command.bulk_argument.empty()) {
    call.unread = std::move(call.body_source);
    call.body_source = {};
  } else if (call.body_source) {
    auto body = call.body_source.whole();
    call.body_source = {};
    if (!body) return body.failure();
    if (command.bulk_argument.empty()) {
      // An empty body is accepted even by a command that takes none; only actual data is refused.
      if (!body->empty()) return fail("El comando " + command.name + " no recibe datos aparte de sus argumentos");
    } else {
      call.body = std::make_shared<const std::string>(std::move(*body));
    }
  }
  // A bulk argument written inside the JSON (an array of numbers, a JSON
  // string) is decoded here as well, never on the main loop.
  if (!call.body && !call.unread && !command.bulk_argument.empty() &&
      json::member(call.arguments, command.bulk_argument) != nullptr) {
    auto decoded = CommandArgs(command.name, call.arguments).bulk(command.bulk_argument, command.bulk_kind);
    if (!decoded) return decoded.failure();
    call.body = std::move(*decoded);
    // From here on the content is reachable only through bulk or bulkSource; asking string or
    // bytes for this key would report it missing.
    call.arguments.RemoveMember(rapidjson::StringRef(command.bulk_argument.data(), command.bulk_argument.size()));
  }
  return {};
}

void runRead(const Command& command, PendingCall& call, const Completion& finish) {
  if (call.unread) {
    command.run(CommandArgs(command.name, call.arguments, command.bulk_argument, call.unread), finish);
    return;
  }
  const CommandArgs args = call.body ? CommandArgs(command.name, call.arguments, command.bulk_argument, call.body)
                                     : CommandArgs(command.name, call.arguments);
  // The arguments live only until this call returns. A command that finishes later must copy what
  // it needs before returning.
  command.run(args, finish);
}

}  // namespace

void CommandTable::call(std::string_view name, std::string args_json, BodySource body, Completion done) {
  // Whatever happens, `done` runs exactly once.
  auto once = std::make_shared<std::atomic<bool>>(false);
  // Copies of this completion share one flag, and the atomic exchange lets only the first result
  // through, whichever thread brings it. It runs on the finishing thread, or on the caller's own
  // for an unknown name.
  Completion finish = [once, done = std::move(done)](Result<Reply> result) {
    if (!once->exchange(true)) done(std::move(result));
  };

  const auto found = commands_.find(name);
  if (found == commands_.end()) {
    finish(fail("Comando desconocido: " + std::string(name)));
    return;
  }
  // References to std::map elements stay valid when other commands are added, so the tasks below
  // can capture this one.
  const Command& command = found->second;
  auto pending = std::make_shared<PendingCall>();
  pending->args_json = std::move(args_json);
  pending->body_source = std::move(body);

  if (command.run_on == RunOn::MainLoop) {
    // Read on a worker (a file's bytes may be among the arguments); only the
    // command itself runs on the main loop.
    runOnWorker([&command, pending, finish] {
      guarded(command, finish, [&] {
        if (auto read = readCall(command, *pending); !read) return finish(read.failure());
        // The inner guard is needed because the outer one covers only the worker's part, not what
        // runs later on the main loop.
        platform::dispatch(
            [&command, pending, finish] { guarded(command, finish, [&] { runRead(command, *pending, finish); }); });
      });
    });
    return;
  }

  auto task = [&command, pending, finish] {
    guarded(command, finish, [&] {
      if (auto read = readCall(command, *pending); !read) return finish(read.failure());
      runRead(command, *pending, finish);
    });
  };
  if (command.run_on == RunOn::Document) {
    // With a single thread, these commands run one at a time in order of arrival, and a blocked
    // one holds back those behind it.
    document_worker_.post(std::move(task));
  } else {
    workers_.post(std::move(task));
  }
}

std::vector<CommandTransport> CommandTable::transports() const {
  std::vector<CommandTransport> out;
  for (const auto& [name, command] : commands_) {
    CommandTransport transport;
    transport.name = name;
    transport.request = !command.bulk_argument.empty() || command.bulk_result;
    transport.bulk_argument = command.bulk_argument;
    transport.binary = command.bulk_kind == BulkKind::Bytes;
    // The same condition by which readCall leaves a body unread; the two must change together, or
    // the page would send apart a body that is read before the command runs.
    transport.body_apart = command.streamed_body && !command.bulk_argument.empty();
    out.push_back(std::move(transport));
  }
  return out;
}

std::string jsonText(const json::Value& value) {
  auto text = json::toString(value, json::KeyOrder::AsStored);
  // A value that cannot be serialised becomes null, which the receiver cannot tell from a real
  // null.
  return text ? std::move(*text) : std::string("null");
}

std::string jsonText(std::string_view text) {
  return json::quote(text);
}

std::string jsonText(const std::optional<std::string>& text) {
  return text ? json::quote(*text) : "null";
}

}  // namespace merkabo
