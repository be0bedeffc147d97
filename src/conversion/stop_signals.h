#pragma once

#include <functional>
#include <thread>

namespace conversion {

// Turns the requests to end a program from outside (SIGINT from Ctrl+C,
// SIGTERM from kill or a shutdown, SIGHUP from a closed terminal or a
// logout) into a call of `on_signal` on a thread of its own, so that the
// program can stop at its next safe point instead of dying mid-write.
//
// Create it in main before any other thread starts: the three signals are
// blocked in the calling thread and so in every thread started after it, and
// only this object's thread waits for them. `on_signal` runs once per signal
// received and must be thread-safe. The destructor stops the waiting thread
// and leaves the signals blocked, so destroy it only as the program ends
// (last in main). On Windows it does nothing.
class StopSignals {
public:
    explicit StopSignals(std::function<void(int signal)> on_signal);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::function<void(int)> on_signal_;
    std::thread waiter_;
};

}  // namespace conversion
