#pragma once
// The program's own threads.

namespace merkabo::platform {

// Names the calling thread as tools such as top and perf show it (at most 15
// bytes are kept): the command workers and the phones' connection threads
// then tell apart from the window's.
void nameThisThread(const char* name);

}  // namespace merkabo::platform
