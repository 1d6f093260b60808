/*
 * Blocks SIGINT and SIGTERM so that a thread can wait for them with sigwait.
 */
#include "platform/signals.hpp"

#include <pthread.h>
#include <signal.h>

namespace merkabo::platform {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void holdStopSignals() {
  const sigset_t set = stopSignals();
  // Threads started later inherit this mask; those already running keep their own.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStopSignal() {
  const sigset_t set = stopSignals();
  int received = 0;
  while (sigwait(&set, &received) != 0) {
  }
}

}  // namespace merkabo::platform
