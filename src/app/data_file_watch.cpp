/*
 * Runs one thread that compares the revision of each waited-on file with the one its caller holds.
 * Callers add waits, and the store's listener counts ended sections, both under the mutex and
 * followed by a wake-up. The thread lets go of the mutex while it looks at files and while it
 * calls back, so it checks the shared state again before it sleeps.
 */
#include "app/data_file_watch.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace merkabo::lib {

std::shared_ptr<DataFileWatch> DataFileWatch::start(storage::DataFileStore& store) {
  auto watch = std::make_shared<DataFileWatch>(store);
  // The listener may outlive the watch; once the watch is gone, the weak reference yields nothing
  // and the call does nothing.
  store.setAfterExclusive([weak = std::weak_ptr<DataFileWatch>(watch)] {
    if (auto alive = weak.lock()) alive->noteSection();
  });
  return watch;
}

DataFileWatch::DataFileWatch(storage::DataFileStore& store) : store_(store), thread_([this] { loop(); }) {}

DataFileWatch::~DataFileWatch() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DataFileWatch::wait(std::string folder, std::optional<std::string> revision, std::chrono::milliseconds limit,
                         std::function<void(FileChange)> done) {
  {
    std::lock_guard guard(mutex_);
    // The new wait has no looked_at, so the thread checks its file at once, even if no section has
    // ended since.
    waits_.push_back(
        {std::move(folder), std::move(revision), std::chrono::steady_clock::now() + limit, std::move(done), {}});
  }
  wake_.notify_all();
}

void DataFileWatch::noteSection() {
  {
    std::lock_guard guard(mutex_);
    // A count and not a flag: if it goes from 7 to 8 during a look, the waits marked 7 still
    // differ and are looked at again.
    ++sections_;
  }
  wake_.notify_all();
}

void DataFileWatch::loop() {
  std::unique_lock lock(mutex_);
  std::vector<std::pair<std::function<void(FileChange)>, FileChange>> ended;
  while (!stopping_) {
    // The file is looked at (a stat, never its lock: a section may be under
    // way) for each wait not yet looked at since the last section ended. A
    // section that ends while the stat runs counts after `as_of`, so the
    // waits look again.
    const std::uint64_t as_of = sections_;
    // Several waits on one folder share a single look at its file.
    std::vector<std::string> folders;
    for (const Wait& wait : waits_) {
      if (wait.looked_at != as_of && std::find(folders.begin(), folders.end(), wait.folder) == folders.end()) {
        folders.push_back(wait.folder);
      }
    }
    if (!folders.empty()) {
      std::map<std::string, std::optional<std::string>, std::less<>> revisions;
      lock.unlock();
      for (const std::string& folder : folders) {
        auto path = store_.dataFolder(folder);
        // A folder that cannot be resolved counts as having no file, so a wait that holds no
        // revision stays open.
        revisions.emplace(folder, path ? storage::revisionOf(*path / storage::kDocumentFileName) : std::nullopt);
      }
      lock.lock();
      for (auto it = waits_.begin(); it != waits_.end();) {
        const auto seen = revisions.find(it->folder);
        // This wait was added while the mutex was free, on a folder not looked at in this pass;
        // the next pass takes it.
        if (seen == revisions.end()) {
          ++it;
        } else if (seen->second != it->revision) {
          ended.emplace_back(std::move(it->done), FileChange{true, seen->second});
          it = waits_.erase(it);
        } else {
          (it++)->looked_at = as_of;
        }
      }
    }
    // The time is up, or too many wait (the oldest go first).
    const auto now = std::chrono::steady_clock::now();
    for (auto it = waits_.begin(); it != waits_.end();) {
      // The size is read again after each removal: with 10 waits the two at the front end, and the
      // other 8 stay unless their time is up.
      if (it->deadline <= now || waits_.size() > kMostWaits) {
        ended.emplace_back(std::move(it->done), FileChange{false, it->revision});
        it = waits_.erase(it);
      } else {
        ++it;
      }
    }
    if (!ended.empty()) {
      lock.unlock();
      // Called without the mutex, so a callback may add its next wait without blocking on itself.
      for (auto& [done, change] : ended) done(std::move(change));
      ended.clear();
      lock.lock();
      continue;
    }
    // Checked under the mutex just before sleeping, because a wake-up sent while it was free would
    // otherwise be missed.
    if (stopping_ ||
        std::any_of(waits_.begin(), waits_.end(), [&](const Wait& w) { return w.looked_at != sections_; })) {
      continue;
    }
    if (waits_.empty()) {
      wake_.wait(lock);
    } else {
      const auto soonest = std::min_element(waits_.begin(), waits_.end(), [](const Wait& a, const Wait& b) {
                             return a.deadline < b.deadline;
                           })->deadline;
      wake_.wait_until(lock, soonest);
    }
  }
}

}  // namespace merkabo::lib
