#pragma once
// File-system operations whose details differ per operating system: whole-file
// locks that wait, durable writes and replacing renames, file identity.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/command_reply.hpp"
#include "common/result.hpp"

namespace merkabo::platform {

// The operating system's description of an error number.
std::string describeError(int error_number);

enum class LockMode { Shared, Exclusive };

// An open lock file. The lock covers the whole file, is released by unlock()
// or when the object goes away, and is never taken with a time-out.
class FileLock {
 public:
  // Opens (creating, never truncating) the lock file. Failure: the OS text.
  static Result<FileLock> open(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Waits as long as it takes. Failure: the OS text.
  Result<void> lock(LockMode mode);
  // Does not wait: false when another open lock file holds a lock that
  // conflicts (another program's, or another object's of this one).
  Result<bool> tryLock(LockMode mode);
  void unlock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool locked_ = false;
};

// What identifies one version of a file: a replaced file has a new identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

// Empty when the file does not exist (or cannot be examined).
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

// The whole file; empty when it does not exist. Failure: the OS text.
Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& path);

// Creates or truncates `path`, writes all bytes and flushes them to the disk.
// When given, the file's modification time is set to at least `min_modified_ns`
// so that a replaced file never shows the identity of the one it replaces.
Result<void> writeFileDurably(const std::filesystem::path& path, std::string_view bytes,
                              std::optional<std::int64_t> min_modified_ns = std::nullopt);

// The same with the bytes read piece by piece from `bytes` (a large body is
// never held whole a second time). When reading or writing fails the file is
// removed (it would hold only part of them) and the failure is returned.
Result<void> writeFileDurably(const std::filesystem::path& path, const BodySource& bytes);

// As writeFileDurably, but the file is always made anew with `mode` (before
// the process's umask): whatever has that name first, a file or a symbolic
// link, is removed (a link is never followed), and the new file is opened
// only if nothing took the name again meanwhile.
Result<void> writeNewFileDurably(const std::filesystem::path& path, std::string_view bytes,
                                 std::optional<std::int64_t> min_modified_ns, unsigned mode);

// The same with the file's bytes given as pieces, written one after the other.
Result<void> writeNewFileDurably(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                                 std::optional<std::int64_t> min_modified_ns, unsigned mode);

// Removes a file or a symbolic link (never what it points to); nothing there
// is no failure.
Result<void> removeFileOrLink(const std::filesystem::path& path);

// Creates the folder (and its parents) when missing. With `owner_only` the
// folder is made 0700, and an existing one of this user that others may
// enter is closed to them.
Result<void> ensureFolder(const std::filesystem::path& folder, bool owner_only);

// Renames `from` to `to`, replacing `to` in one step.
Result<void> renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (a rename inside it) to the disk.
Result<void> syncFolder(const std::filesystem::path& folder);

}  // namespace merkabo::platform
