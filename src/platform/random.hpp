#pragma once
// The operating system's cryptographic random source.

#include <cstddef>

#include "common/result.hpp"

namespace merkabo::platform {

// Fills the buffer with random bytes. Failure: the OS text.
Result<void> fillRandom(void* data, std::size_t size);

}  // namespace merkabo::platform
