/*
 * Runs named commands with JSON arguments and delivers each outcome through a completion callback.
 * invoke looks up the command, parses its arguments and hands a task either to the table's own
 * worker threads or to platform::dispatch; the command then reads its arguments through
 * CommandArgs, whose getters return a failure text when a value is missing or mistyped. The
 * workers share one queue, a busy count and a stop flag, all guarded by queue_mutex_. The jsonText
 * overloads turn results into JSON text.
 */
#include "lib/commands.hpp"

#include <atomic>
#include <cmath>
#include <exception>
#include <memory>

#include "platform/main_loop.hpp"

namespace merkabo {

std::string CommandArgs::missing(std::string_view key) const {
  return "Falta el argumento «" + std::string(key) + "» del comando " + command_;
}

std::string CommandArgs::mistyped(std::string_view key, std::string_view expected) const {
  return "El argumento «" + std::string(key) + "» del comando " + command_ + " debe ser " + std::string(expected);
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  const json::Value* value = json::member(object_, key);
  if (value == nullptr) return fail(missing(key));
  if (!value->IsString()) return fail(mistyped(key, "un texto"));
  return std::string(json::view(*value));
}

Result<std::optional<std::string>> CommandArgs::optionalString(std::string_view key) const {
  const json::Value* value = json::member(object_, key);
  // A missing key and an explicit null both succeed with an empty optional.
  if (value == nullptr || value->IsNull()) return std::optional<std::string>();
  if (!value->IsString()) return fail(mistyped(key, "un texto o null"));
  return std::optional<std::string>(std::string(json::view(*value)));
}

Result<std::optional<std::string>> CommandArgs::nullableString(std::string_view key) const {
  // Unlike optionalString, the key must be present, though its value may be null; this tells a
  // forgotten argument from a deliberate null.
  if (json::member(object_, key) == nullptr) return fail(missing(key));
  return optionalString(key);
}

Result<std::optional<std::int64_t>> CommandArgs::optionalInteger(std::string_view key, std::int64_t min,
                                                                 std::int64_t max) const {
  const json::Value* value = json::member(object_, key);
  if (value == nullptr || value->IsNull()) return std::optional<std::int64_t>();
  const std::string expected =
      "un número entero entre " + std::to_string(min) + " y " + std::to_string(max) + " o null";
  if (value->IsInt64()) {
    const std::int64_t n = value->GetInt64();
    // Both bounds are included. An integer outside them falls through to the same failure as a
    // wrong type.
    if (n >= min && n <= max) return std::optional<std::int64_t>(n);
  }
  return fail(mistyped(key, expected));
}

Result<std::string> CommandArgs::bytes(std::string_view key) const {
  const json::Value* value = json::member(object_, key);
  if (value == nullptr) return fail(missing(key));
  if (!value->IsArray()) return fail(mistyped(key, "una lista de bytes (números enteros de 0 a 255)"));
  std::string out;
  out.reserve(value->Size());
  for (const json::Value& item : value->GetArray()) {
    // The type is tested before GetUint, which may only be called on an unsigned integer; -1 and
    // 256 both fail, and one bad item refuses the whole list.
    if (!item.IsUint() || item.GetUint() > 255) {
      return fail(mistyped(key, "una lista de bytes (números enteros de 0 a 255)"));
    }
    out.push_back(static_cast<char>(item.GetUint()));
  }
  return out;
}

CommandTable::CommandTable(std::size_t worker_count) {
  // Threads start in the constructor body, when every member they use is already constructed.
  for (std::size_t i = 0; i < worker_count; ++i) workers_.emplace_back([this] { workerLoop(); });
}

CommandTable::~CommandTable() {
  {
    std::lock_guard guard(queue_mutex_);
    // Set under the mutex: otherwise a worker could test the flag, miss the notification and then
    // sleep, and join would wait forever.
    stopping_ = true;
  }
  queue_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void CommandTable::add(Command command) {
  // The name is copied out first because `command` is moved in the next statement. An existing
  // command of the same name is replaced. commands_ has no lock and queued tasks refer to its
  // entries, so add commands before the first invoke.
  std::string name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

bool CommandTable::contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::size_t CommandTable::busyWorkers() const {
  std::lock_guard guard(queue_mutex_);
  // Counts tasks still waiting as well as running ones; Application::runWindow uses this to decide
  // whether to exit without joining the workers.
  return busy_ + queue_.size();
}

void CommandTable::runOnWorker(std::function<void()> task) {
  post([task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // A task reports its own failures; an escaped one never ends a worker.
    }
  });
}

// Takes the task as it is: an exception leaving it would end the process, so callers catch inside
// the task, as runOnWorker and invoke do.
void CommandTable::post(std::function<void()> task) {
  {
    std::lock_guard guard(queue_mutex_);
    queue_.push_back(std::move(task));
  }
  queue_ready_.notify_one();
}

void CommandTable::workerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue_mutex_);
      queue_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue, so tasks still waiting at shutdown are dropped rather than run.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      // Raised under the same lock as the removal, so busyWorkers never sees a moment when the
      // task is in neither count.
      ++busy_;
    }
    // Runs without the lock, so other workers can take tasks and this one can post more.
    task();
    {
      std::lock_guard guard(queue_mutex_);
      --busy_;
    }
  }
}

void CommandTable::invoke(std::string_view name, std::string_view args_json, Completion done) {
  // Whatever happens, `done` runs exactly once.
  auto once = std::make_shared<std::atomic<bool>>(false);
  // Copies of `finish` share one flag through the pointer. If a command answers and then throws,
  // the handler's second call finds the flag set and does nothing.
  Completion finish = [once, done = std::move(done)](Result<std::string> result) {
    if (!once->exchange(true)) done(std::move(result));
  };

  const auto found = commands_.find(name);
  if (found == commands_.end()) {
    // Failures found before the task is queued are reported on the caller's thread, before invoke
    // returns.
    finish(fail("Comando desconocido: " + std::string(name)));
    return;
  }
  const Command& command = found->second;

  auto parsed = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
  if (!parsed) {
    finish(fail("Los argumentos del comando " + command.name + " no son JSON válido: " + parsed.error()));
    return;
  }
  if (!parsed->IsObject()) {
    finish(fail("Los argumentos del comando " + command.name + " deben ser un objeto JSON"));
    return;
  }

  // Shared because std::function needs a copyable callable and a Document cannot be copied; it
  // also keeps the arguments alive as long as the task.
  auto arguments = std::make_shared<json::Document>(std::move(*parsed));
  auto task = [&command, arguments, finish]() {
    try {
      command.run(CommandArgs(command.name, *arguments), finish);
    } catch (const std::exception& error) {
      finish(fail("Error interno en " + command.name + ": " + error.what()));
    } catch (...) {
      finish(fail("Error interno en " + command.name));
    }
  };
  if (command.run_on == RunOn::Worker) {
    post(std::move(task));
  } else {
    platform::dispatch(std::move(task));
  }
}

std::string jsonText(const json::Value& value) {
  auto text = json::toString(value, json::KeyOrder::AsStored);
  // A value that cannot be written becomes null, so the reply is still valid JSON.
  return text ? std::move(*text) : std::string("null");
}

std::string jsonText(std::string_view text) { return json::quote(text); }

// No text gives null, whereas an empty text gives a pair of quotes.
std::string jsonText(const std::optional<std::string>& text) { return text ? json::quote(*text) : "null"; }

}  // namespace merkabo
