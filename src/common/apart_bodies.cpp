#include "common/apart_bodies.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace merkabo {

namespace {
// Bodies held at once whose call has not come; past this the oldest is let go
// (a page that sent a body and never its call).
constexpr std::size_t kMostUncalled = 16;
// Ids remembered whose call ended before their body came.
constexpr std::size_t kMostEnded = 64;
}  // namespace

struct ApartBodies::State {
  struct Slot {
    BodySource body;
    std::function<void()> finished;   // set while the body is held
    std::function<void(bool)> asked;  // the page waiting to hear whether it is wanted
    bool arrived = false;
    bool called = false;
    bool wanted = false;  // a reader is about to read it
    bool taken = false;   // a reader has it
    bool ended = false;   // the call ended
    std::size_t order = 0;
  };

  // What was held for a slot that is given up, to be answered outside the lock.
  struct LetGo {
    std::function<void()> finished;
    std::function<void(bool)> asked;
    void operator()() const {
      if (finished) finished();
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

  // With `mutex` held: gives up the oldest slot whose call has not come,
  // when too many are held (a page that sent a body or a question and never
  // its call).
  LetGo makeRoom() {
    std::size_t uncalled = 0;
    auto oldest = slots.end();
    for (auto it = slots.begin(); it != slots.end(); ++it) {
      if (it->second->called) continue;
      ++uncalled;
      if (oldest == slots.end() || it->second->order < oldest->second->order) oldest = it;
    }
    if (uncalled <= kMostUncalled || oldest == slots.end()) return {};
    LetGo let_go{std::move(oldest->second->finished), std::move(oldest->second->asked)};
    slots.erase(oldest);
    return let_go;
  }

  // With `mutex` held: whether the call of `id` already ended.
  bool hasEnded(const std::string& id) const { return std::find(ended.begin(), ended.end(), id) != ended.end(); }

  const std::chrono::milliseconds wait_limit;
  std::mutex mutex;  // guards everything below and every slot's members
  std::condition_variable arrived;
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots;
  std::deque<std::string> ended;  // calls that ended before their body came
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
    slot->wanted = true;
    if (const std::function<void(bool)> asked = std::move(slot->asked)) {
      slot->asked = nullptr;
      lock.unlock();
      asked(true);
      lock.lock();
    }
    if (!state->arrived.wait_for(lock, state->wait_limit, [&] { return slot->arrived || slot->ended; }) ||
        !slot->arrived) {
      return fail("No llegaron los datos de la llamada al programa");
    }
    if (slot->taken) return fail("Los datos de la llamada ya se leyeron");
    slot->taken = true;
    const BodySource body = std::move(slot->body);
    const std::function<void()> finished = std::move(slot->finished);
    lock.unlock();
    auto read = body.read ? body.read(sink) : Result<void>();
    if (finished) finished();
    return read;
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
    let_go.asked = std::move(slot->asked);
    if (!slot->arrived) {
      state_->ended.push_back(id);
      if (state_->ended.size() > kMostEnded) state_->ended.pop_front();
    } else if (!slot->taken) {
      let_go.finished = std::move(slot->finished);
      slot->body = {};
    }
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
      if (slot->wanted) {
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

void ApartBodies::bodyArrived(const std::string& id, BodySource body, std::function<void()> finished) {
  State::LetGo room;
  {
    std::lock_guard lock(state_->mutex);
    auto& ended = state_->ended;
    if (const auto late = std::find(ended.begin(), ended.end(), id); late != ended.end()) {
      ended.erase(late);
    } else {
      const std::shared_ptr<State::Slot> slot = state_->slotOf(id);
      if (!slot->arrived) {
        slot->arrived = true;
        slot->body = std::move(body);
        slot->finished = std::move(finished);
        finished = nullptr;
        room = state_->makeRoom();
      }
    }
  }
  state_->arrived.notify_all();
  // Not wanted (its call ended, or the id already has a body): let go now.
  if (finished) finished();
  room();
}

std::size_t ApartBodies::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->slots.size();
}

}  // namespace merkabo
