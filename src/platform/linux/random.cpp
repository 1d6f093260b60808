/*
 * Fills a buffer from the kernel's random source, repeating until it is full or fails.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/files.hpp"

namespace merkabo::platform {

Result<void> fillRandom(void* data, std::size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  std::size_t filled = 0;
  while (filled < size) {
    // May deliver fewer bytes than asked, hence the moving offset.
    const ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(describeError(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace merkabo::platform
