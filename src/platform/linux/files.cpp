#include "platform/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "common/scope_exit.hpp"

namespace merkabo::platform {
namespace {

std::string lastError() {
  return describeError(errno);
}

std::int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

std::string describeError(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the text (possibly not in buffer).
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : "error " + std::to_string(error_number);
}

Result<FileLock> FileLock::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(lastError());
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), locked_(std::exchange(other.locked_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  // What this held goes with `taken`, released when it goes out of scope.
  FileLock taken(std::move(other));
  std::swap(fd_, taken.fd_);
  std::swap(locked_, taken.locked_);
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    unlock();
    ::close(fd_);
    fd_ = -1;
  }
}

Result<void> FileLock::lock(LockMode mode) {
  // Open-file-description locks: held by this open file, not by the process,
  // so they also keep apart two threads and are not dropped when some other
  // descriptor of the same file is closed. l_len 0 covers the whole file.
  struct flock request {};
  request.l_type = mode == LockMode::Shared ? F_RDLCK : F_WRLCK;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;
  while (::fcntl(fd_, F_OFD_SETLKW, &request) == -1) {
    if (errno != EINTR) return fail(lastError());
  }
  locked_ = true;
  return {};
}

Result<bool> FileLock::tryLock(LockMode mode) {
  struct flock request {};
  request.l_type = mode == LockMode::Shared ? F_RDLCK : F_WRLCK;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;
  while (::fcntl(fd_, F_OFD_SETLK, &request) == -1) {
    if (errno == EAGAIN || errno == EACCES) return false;
    if (errno != EINTR) return fail(lastError());
  }
  locked_ = true;
  return true;
}

void FileLock::unlock() {
  if (!locked_) return;
  struct flock request {};
  request.l_type = F_UNLCK;
  request.l_whence = SEEK_SET;
  ::fcntl(fd_, F_OFD_SETLK, &request);
  locked_ = false;
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

namespace {
// The kernel copies one read into memory without stopping for other threads
// of the processor: a 46 MB read held one for about 40 ms, which the window
// saw as a frame drawn late. In pieces of this size, each read returns within
// a millisecond or so.
constexpr std::size_t kLargestRead = std::size_t{1} << 20;
}  // namespace

Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(lastError());
  }
  ScopeExit closer([fd] { ::close(fd); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(lastError());
  if (S_ISDIR(st.st_mode)) return fail(describeError(EISDIR));
  std::string content;
  content.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  for (;;) {
    ssize_t n;
    if (filled < content.size()) {
      n = ::read(fd, content.data() + filled, std::min(content.size() - filled, kLargestRead));
    } else {
      // The file may have grown since fstat: probe with a small buffer rather
      // than growing (and copying) a large one only to learn it is complete.
      char probe[65536];
      n = ::read(fd, probe, sizeof probe);
      if (n > 0) {
        content.append(probe, static_cast<std::size_t>(n));
        filled += static_cast<std::size_t>(n);
        continue;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(lastError());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  return std::optional<std::string>(std::move(content));
}

namespace {

// Writes the pieces one after the other to the open file, sets its
// modification time and flushes it; closes it in every case.
Result<void> fillAndClose(int fd, std::span<const std::string_view> pieces,
                          std::optional<std::int64_t> min_modified_ns) {
  bool closed = false;
  ScopeExit closer([&] {
    if (!closed) ::close(fd);
  });
  // Gathered writes, as many pieces at a time as the system takes; a write
  // that took part of them goes on from where it stopped.
  std::vector<iovec> vectors;
  vectors.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  constexpr std::size_t kMaxVectors = IOV_MAX;
  std::size_t next = 0;
  while (next < vectors.size()) {
    const std::size_t count = std::min(kMaxVectors, vectors.size() - next);
    const ssize_t n = ::writev(fd, vectors.data() + next, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(lastError());
    }
    auto left = static_cast<std::size_t>(n);
    while (next < vectors.size() && left >= vectors[next].iov_len) left -= vectors[next++].iov_len;
    if (left > 0) {
      vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + left;
      vectors[next].iov_len -= left;
    }
  }
  if (min_modified_ns) {
    const std::int64_t stamp = std::max(nowNs(), *min_modified_ns);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(stamp / 1'000'000'000);
    times[1].tv_nsec = static_cast<long>(stamp % 1'000'000'000);
    if (::futimens(fd, times) != 0) return fail(lastError());
  }
  if (::fsync(fd) != 0) return fail(lastError());
  closed = true;
  if (::close(fd) != 0) return fail(lastError());
  return {};
}

}  // namespace

Result<void> writeFileDurably(const std::filesystem::path& path, std::string_view bytes,
                              std::optional<std::int64_t> min_modified_ns) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(lastError());
  return fillAndClose(fd, std::span(&bytes, 1), min_modified_ns);
}

Result<void> writeFileDurably(const std::filesystem::path& path, const BodySource& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(lastError());
  bool closed = false;
  ScopeExit closer([&] {
    if (!closed) ::close(fd);
  });
  auto produced = bytes.read([&](std::string_view piece) -> Result<void> {
    while (!piece.empty()) {
      const ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(lastError());
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  });
  if (!produced) {
    closed = true;
    ::close(fd);
    ::unlink(path.c_str());
    return produced;
  }
  if (::fsync(fd) != 0) return fail(lastError());
  closed = true;
  if (::close(fd) != 0) return fail(lastError());
  return {};
}

Result<void> writeNewFileDurably(const std::filesystem::path& path, std::string_view bytes,
                                 std::optional<std::int64_t> min_modified_ns, unsigned mode) {
  return writeNewFileDurably(path, std::span(&bytes, 1), min_modified_ns, mode);
}

Result<void> writeNewFileDurably(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                                 std::optional<std::int64_t> min_modified_ns, unsigned mode) {
  if (auto removed = removeFileOrLink(path); !removed) return removed;
  // O_EXCL with O_NOFOLLOW: a link planted again after the removal fails the
  // open instead of being followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(lastError());
  return fillAndClose(fd, pieces, min_modified_ns);
}

Result<void> removeFileOrLink(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(lastError());
  return {};
}

Result<void> ensureFolder(const std::filesystem::path& folder, bool owner_only) {
  std::error_code error;
  if (!owner_only) {
    std::filesystem::create_directories(folder, error);
    if (error) return fail(error.message());
    return {};
  }
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return fail(error.message());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(lastError());
  // A folder made before (or by an older version) that others may enter is
  // closed to them; one that is not this user's is left as it is.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(lastError());
  if (!S_ISDIR(st.st_mode)) return fail(describeError(ENOTDIR));
  // Only bits are taken away: what the owner may do stays as it was.
  if (st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0) (void)::chmod(folder.c_str(), st.st_mode & 0700);
  return {};
}

Result<void> renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(lastError());
  return {};
}

Result<void> syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(lastError());
  ScopeExit closer([fd] { ::close(fd); });
  if (::fsync(fd) != 0) return fail(lastError());
  return {};
}

}  // namespace merkabo::platform
