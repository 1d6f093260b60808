#include "platform/threads.hpp"

#include <pthread.h>

namespace merkabo::platform {

void nameThisThread(const char* name) {
  // A name that does not fit is refused by the system: the thread then keeps
  // the program's name, which is harmless.
  (void)pthread_setname_np(pthread_self(), name);
}

}  // namespace merkabo::platform
