#include "conversion/stop_signals.h"

#ifndef _WIN32
#include <atomic>
#include <csignal>
#include <pthread.h>
#endif

namespace conversion {

#ifdef _WIN32

StopSignals::StopSignals(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal))
{}
StopSignals::~StopSignals() = default;

#else

namespace {

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Wakes the waiting thread when the object goes; never a real request.
std::atomic<bool> shutting_down{false};

}  // namespace

StopSignals::StopSignals(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal))
{
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    shutting_down = false;
    waiter_ = std::thread([this, set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0)
                continue;
            if (shutting_down)
                return;
            on_signal_(signal);
        }
    });
}

StopSignals::~StopSignals()
{
    shutting_down = true;
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
    // The signals stay blocked: the program is ending, and a request that
    // comes now (after the run, during the last flush of its output) is
    // already being met. Unblocked, it would end the process by the default
    // action, with its output cut short and a status that says it was killed.
}

#endif

}  // namespace conversion
