/*
 * Checks which exclusive file locks are still held after a lock object is moved from, assigned
 * over, assigned to itself or destroyed. Each test takes its locks through lockedAt and then asks
 * lockIsFree, which opens the file anew and so competes with the lock object even inside one
 * process. The lock files lie in a temporary folder that belongs to the fixture.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace merkabo {
namespace {

// Whether another open file could take the lock of `path` right now, asked
// without waiting (an open-file-description lock, as FileLock takes).
bool lockIsFree(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // The braces zero the other fields: l_start and l_len of 0 span the whole file, and F_OFD_SETLK
  // requires l_pid to be 0.
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  // On success the probe holds the lock itself until its descriptor is closed, so the close has to
  // come before the caller goes on.
  const bool free = ::fcntl(fd, F_OFD_SETLK, &request) == 0;
  ::close(fd);
  return free;
}

platform::FileLock lockedAt(const std::filesystem::path& path) {
  auto opened = platform::FileLock::open(path);
  EXPECT_TRUE(opened.ok());
  platform::FileLock lock = std::move(opened).value();
  EXPECT_TRUE(lock.lock(platform::LockMode::Exclusive).ok());
  return lock;
}

class FileLockOwnership : public ::testing::Test {
 protected:
  // Declared before the paths, which are built from it.
  testing::TempFolder temp_;
  std::filesystem::path first_ = temp_.path() / "first.lock";
  std::filesystem::path second_ = temp_.path() / "second.lock";
};

TEST_F(FileLockOwnership, MovingAssignedLetsGoOfWhatItHeldAndKeepsWhatItTook) {
  platform::FileLock held = lockedAt(first_);
  platform::FileLock other = lockedAt(second_);
  ASSERT_FALSE(lockIsFree(first_));
  ASSERT_FALSE(lockIsFree(second_));

  held = std::move(other);
  EXPECT_TRUE(lockIsFree(first_)) << "the lock it held before stays taken";
  EXPECT_FALSE(lockIsFree(second_)) << "the lock it took was let go";

  held.unlock();
  EXPECT_TRUE(lockIsFree(second_));
}

TEST_F(FileLockOwnership, AMovedFromLockReleasesNothingWhenItGoes) {
  std::optional<platform::FileLock> from(lockedAt(first_));
  platform::FileLock to(std::move(*from));
  // Ends the moved-from object early, while its successor still lives.
  from.reset();
  EXPECT_FALSE(lockIsFree(first_));

  platform::FileLock assigned = lockedAt(second_);
  {
    platform::FileLock source = lockedAt(temp_.path() / "third.lock");
    assigned = std::move(to);
  }
  EXPECT_FALSE(lockIsFree(first_)) << "the lock moved in was let go when its source went";
  EXPECT_TRUE(lockIsFree(second_));
}

TEST_F(FileLockOwnership, MovingALockOntoItselfKeepsIt) {
  platform::FileLock held = lockedAt(first_);
  platform::FileLock& same = held;
  // Going through the reference avoids the compiler warning that a plain self-move can raise.
  held = std::move(same);
  EXPECT_FALSE(lockIsFree(first_));
  held.unlock();
  EXPECT_TRUE(lockIsFree(first_));
}

}  // namespace
}  // namespace merkabo
