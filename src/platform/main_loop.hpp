#pragma once
#include <functional>

namespace merkabo::platform {

// Runs `task` on the thread of the main loop, later (never inside this call).
// Safe to call from any thread.
void dispatch(std::function<void()> task);

}  // namespace merkabo::platform
