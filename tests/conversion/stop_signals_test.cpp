// What the program's stop signals do around its end, in child processes so
// that this test program's own signal mask stays as it is.

#include "conversion/stop_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a child process and returns its wait status.
template <class Body>
int in_child(Body body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(StopSignals, EachSignalReachesTheCallbackInsteadOfEndingTheProgram)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const int status = in_child([signal] {
            std::atomic<int> received{0};
            const conversion::StopSignals signals([&received](int s) { received = s; });
            ::kill(::getpid(), signal);
            for (int i = 0; i < 5000 && received == 0; ++i)
                ::usleep(1000);
            if (received != signal)
                ::_exit(3);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << signal << ", status " << status;
    }
}

TEST(StopSignals, ARequestAsTheProgramEndsDoesNotKillIt)
{
    // A kill that comes just after the run ended, while main's last objects go
    // and the output is flushed: the program still ends normally.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const int status = in_child([signal] {
            {
                const conversion::StopSignals signals([](int) {});
            }
            ::kill(::getpid(), signal);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << signal << ", status " << status;
    }
}

}  // namespace
