#pragma once
// Waits of the window for the data file to move on from the version it holds.
// The server for phones runs in the window's program and writes through the
// same store: each exclusive section that ends wakes the waits, each of which
// looks at its own folder's file, so a phone's sale reaches the open screens
// at once instead of at the next re-read. Other programs' writes are seen by the window's own re-reads only.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "storage/data_file_store.hpp"

namespace merkabo::lib {

// What a wait ends with: whether the file's revision is another than the one
// waited on, and the revision it has (empty: no file).
struct FileChange {
  bool changed = false;
  std::optional<std::string> revision;
};

class DataFileWatch {
 public:
  // More waits than this: the oldest ends at once, unchanged (a page that
  // reloaded leaves its wait behind).
  static constexpr std::size_t kMostWaits = 8;

  // A watch installed as the store's listener (which keeps only a weak
  // reference to it). The store must outlive it.
  static std::shared_ptr<DataFileWatch> start(storage::DataFileStore& store);

  explicit DataFileWatch(storage::DataFileStore& store);
  ~DataFileWatch();  // the waits still open end without an answer
  DataFileWatch(const DataFileWatch&) = delete;
  DataFileWatch& operator=(const DataFileWatch&) = delete;

  // `done` gets the change once the folder's data.json has a revision other
  // than `revision`, at once if it has already, or {changed: false} after
  // `limit`. It runs on the watch's own thread.
  void wait(std::string folder, std::optional<std::string> revision, std::chrono::milliseconds limit,
            std::function<void(FileChange)> done);

  // An exclusive section ended: the waits look at their files again.
  void noteSection();

 private:
  struct Wait {
    std::string folder;
    std::optional<std::string> revision;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(FileChange)> done;
    // The count of sections ended when the file was last looked at for it.
    std::optional<std::uint64_t> looked_at;
  };

  void loop();

  storage::DataFileStore& store_;
  std::mutex mutex_;  // guards waits_, sections_ and stopping_
  std::condition_variable wake_;
  std::deque<Wait> waits_;
  std::uint64_t sections_ = 0;  // exclusive sections ended so far, on any folder
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is made
};

}  // namespace merkabo::lib
