#include "common/apart_bodies.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace merkabo {

namespace {
// Ids held at once whose call has not come; past this the oldest is given up
// (a page that sent a part or a question and never its call).
constexpr std::size_t kMostUncalled = 16;
// Ids remembered whose call ended: parts that come for them later are let go.
constexpr std::size_t kMostEnded = 64;
}  // namespace

struct ApartBodies::State {
  struct Part {
    BodySource body;
    std::function<void(bool)> finished;
    bool last = false;
  };

  struct Slot {
    std::deque<Part> parts;           // come and not yet read
    std::function<void(bool)> asked;  // the page waiting to hear whether it is wanted
    bool called = false;
    bool complete = false;  // the last part came
    bool taken = false;     // a reader has started: the body is wanted
    bool ended = false;     // the call ended
    std::size_t order = 0;
  };

  // What was held for a slot that is given up, answered outside the lock.
  struct LetGo {
    std::vector<std::function<void(bool)>> finished;
    std::function<void(bool)> asked;

    void take(Slot& slot) {
      for (Part& part : slot.parts) finished.push_back(std::move(part.finished));
      slot.parts.clear();
      if (slot.asked) asked = std::exchange(slot.asked, nullptr);
    }
    void operator()() const {
      for (const auto& done : finished) {
        if (done) done(false);
      }
      if (asked) asked(false);
    }
  };

  explicit State(std::chrono::milliseconds limit) : wait_limit(limit) {}

  // With `mutex` held: the id's slot, made when it has none.
  std::shared_ptr<Slot> slotOf(const std::string& id) {
    auto& slot = slots[id];
    if (!slot) {
      slot = std::make_shared<Slot>();
      slot->order = ++made;
    }
    return slot;
  }

  // With `mutex` held: the call of `id` ended; what comes for it later is let go.
  void rememberEnded(const std::string& id) {
    ended.push_back(id);
    if (ended.size() > kMostEnded) ended.pop_front();
  }

  // With `mutex` held: whether the call of `id` already ended.
  bool hasEnded(const std::string& id) const { return std::find(ended.begin(), ended.end(), id) != ended.end(); }

  // With `mutex` held: gives up the oldest slot whose call has not come, when
  // too many are held.
  LetGo makeRoom() {
    LetGo let_go;
    std::size_t uncalled = 0;
    auto oldest = slots.end();
    for (auto it = slots.begin(); it != slots.end(); ++it) {
      if (it->second->called) continue;
      ++uncalled;
      if (oldest == slots.end() || it->second->order < oldest->second->order) oldest = it;
    }
    if (uncalled <= kMostUncalled || oldest == slots.end()) return let_go;
    let_go.take(*oldest->second);
    rememberEnded(oldest->first);
    slots.erase(oldest);
    return let_go;
  }

  const std::chrono::milliseconds wait_limit;
  std::mutex mutex;  // guards everything below and every slot's members
  std::condition_variable arrived;
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots;
  std::deque<std::string> ended;
  std::size_t made = 0;
};

ApartBodies::ApartBodies(std::chrono::milliseconds wait_limit) : state_(std::make_shared<State>(wait_limit)) {}

ApartBodies::~ApartBodies() = default;

BodySource ApartBodies::forCall(const std::string& id, std::size_t length) {
  std::shared_ptr<State::Slot> slot;
  {
    std::lock_guard lock(state_->mutex);
    slot = state_->slotOf(id);
    slot->called = true;
  }
  BodySource source;
  source.length = length;
  source.read = [state = state_, slot](const BodySink& sink) -> Result<void> {
    std::unique_lock lock(state->mutex);
    if (slot->taken) return fail("Los datos de la llamada ya se leyeron");
    slot->taken = true;
    if (slot->asked) {
      const auto asked = std::exchange(slot->asked, nullptr);
      lock.unlock();
      asked(true);
      lock.lock();
    }
    for (;;) {
      if (!state->arrived.wait_for(lock, state->wait_limit, [&] { return !slot->parts.empty() || slot->ended; }) ||
          slot->parts.empty()) {
        return fail("No llegaron los datos de la llamada al programa");
      }
      State::Part part = std::move(slot->parts.front());
      slot->parts.pop_front();
      lock.unlock();
      auto read = part.body.read ? part.body.read(sink) : Result<void>();
      if (part.finished) part.finished(read.ok());
      if (!read) return read;
      if (part.last) return {};
      lock.lock();
    }
  };
  return source;
}

void ApartBodies::callEnded(const std::string& id) {
  State::LetGo let_go;
  {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->slots.find(id);
    if (found == state_->slots.end()) return;
    const std::shared_ptr<State::Slot> slot = found->second;
    state_->slots.erase(found);
    slot->ended = true;
    let_go.take(*slot);
    if (!slot->complete) state_->rememberEnded(id);
  }
  state_->arrived.notify_all();
  let_go();
}

void ApartBodies::whenWanted(const std::string& id, std::function<void(bool wanted)> answer) {
  State::LetGo room;
  std::optional<bool> now;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->hasEnded(id)) {
      now = false;
    } else {
      const std::shared_ptr<State::Slot> slot = state_->slotOf(id);
      if (slot->taken) {
        now = true;
      } else if (slot->asked) {
        now = false;  // asked twice: the first question stands
      } else {
        slot->asked = std::move(answer);
        room = state_->makeRoom();
      }
    }
  }
  if (now) answer(*now);
  room();
}

void ApartBodies::partArrived(const std::string& id, BodySource part, bool last,
                              std::function<void(bool read)> finished) {
  State::LetGo room;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->hasEnded(id)) {
      const std::shared_ptr<State::Slot> slot = state_->slotOf(id);
      if (!slot->complete) {
        slot->parts.push_back({std::move(part), std::move(finished), last});
        slot->complete = last;
        finished = nullptr;
        room = state_->makeRoom();
      }
    }
  }
  state_->arrived.notify_all();
  // Not wanted (its call ended, or its body had already ended): let go now.
  if (finished) finished(false);
  room();
}

std::size_t ApartBodies::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->slots.size();
}

}  // namespace merkabo
