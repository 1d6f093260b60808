#pragma once
// Stopping a program that runs without a window (Ctrl+C, a service manager).

namespace merkabo::platform {

// Keeps the stop signals (interrupt, terminate) from ending the process
// abruptly. Call before any thread is started, so that every thread inherits
// it and the signals wait for waitForStopSignal().
void holdStopSignals();

// Waits until a stop signal arrives.
void waitForStopSignal();

}  // namespace merkabo::platform
