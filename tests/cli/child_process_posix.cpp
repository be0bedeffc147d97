/*
 * Runs a child through posix_spawn and gathers its stdout and stderr in result_ with a single poll
 * loop. The constructor opens the streams and starts the child; wait_for_lines and finish both
 * pull output through read_some, which closes a descriptor at its end and marks it -1. finish then
 * reaps the child and resets the pid, which tells the destructor that nothing is left to kill. No
 * thread is involved, so output is read only during those calls.
 */
#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <tuple>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cli_test {

namespace {

// The message ends in errno's text, so this must directly follow the call that failed.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A pseudo-terminal: the master end for us, the path of the child's end.
std::pair<int, std::string> open_terminal()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        fail("cannot open a pseudo-terminal");
    // ptsname returns a buffer that its next call may overwrite; the pair's string holds a copy.
    return {master, ptsname(master)};
}

}  // namespace

struct ChildProcess::Process {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, Stderr stderr_kind, Stdout stdout_kind)
    : process_(std::make_unique<Process>())
{
    int& out_fd = process_->out_fd;
    int& err_fd = process_->err_fd;
    int out_pipe[2];
    int err_pipe[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 puts on 1
    // and 2 do not carry the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        fail("pipe");
    std::string terminal_path;
    if (stderr_kind == Stderr::terminal) {
        std::tie(err_fd, terminal_path) = open_terminal();
    } else {
        if (pipe2(err_pipe, O_CLOEXEC) != 0)
            fail("pipe");
        err_fd = err_pipe[0];
    }
    if (stdout_kind == Stdout::closed_pipe)
        close(out_pipe[0]);
    else
        out_fd = out_pipe[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Here the child never holds the pipe's writing end, so our reading end meets its end once the
    // parent closes its own copy.
    if (stdout_kind == Stdout::full_device)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (stderr_kind == Stderr::terminal)
        posix_spawn_file_actions_addopen(&actions, 2, terminal_path.c_str(), O_RDWR | O_NOCTTY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // An ignored signal stays ignored across exec: ignored here while the
    // child starts, and only then.
    struct sigaction ignore_pipe = {};
    struct sigaction previous_pipe = {};
    ignore_pipe.sa_handler = SIG_IGN;
    if (stdout_kind == Stdout::closed_pipe)
        sigaction(SIGPIPE, &ignore_pipe, &previous_pipe);
    const int error = posix_spawn(&process_->pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The setting belongs to the whole process, so it is put back whether or not the spawn worked.
    if (stdout_kind == Stdout::closed_pipe)
        sigaction(SIGPIPE, &previous_pipe, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept a writing end open, the pipe would never reach its end and finish would
    // wait forever.
    close(out_pipe[1]);
    if (err_pipe[1] >= 0)
        close(err_pipe[1]);
    // posix_spawn returns its error number, while fail reads errno.
    if (error != 0) {
        errno = error;
        fail("cannot start " + arguments[0]);
    }
}

ChildProcess::~ChildProcess()
{
    if (process_->pid > 0) {
        kill(process_->pid, SIGKILL);
        waitpid(process_->pid, nullptr, 0);
    }
    for (const int fd : {process_->out_fd, process_->err_fd})
        if (fd >= 0)
            close(fd);
}

bool ChildProcess::read_some()
{
    int& out_fd = process_->out_fd;
    int& err_fd = process_->err_fd;
    if (out_fd < 0 && err_fd < 0)
        return false;
    // poll passes over a negative descriptor and sets its revents to 0, so a stream that has ended
    // needs no case of its own.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR)
            return true;
        fail("poll");
    }
    const auto drain = [](int& fd, short events, std::string& text) {
        // Whatever the event, a hang-up included, reading is what brings the remaining text and
        // then the end.
        if (fd < 0 || events == 0)
            return;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // The end; a terminal whose other side has closed reads as EIO.
            close(fd);
            fd = -1;
        }
    };
    drain(out_fd, fds[0].revents, result_.out);
    drain(err_fd, fds[1].revents, result_.err);
    return true;
}

bool ChildProcess::wait_for_lines(int count)
{
    // Only line feeds count: with "a\nb" read and a count of 2, one line is complete and reading
    // goes on.
    while (std::count(result_.out.begin(), result_.out.end(), '\n') < count)
        if (process_->out_fd < 0 || !read_some())
            return false;
    return true;
}

void ChildProcess::send(int signal)
{
    kill(process_->pid, signal);
}

Finished ChildProcess::finish()
{
    // Reading comes before waiting: a child blocked on a full pipe would never exit.
    while (read_some()) {
    }
    int wait_status = 0;
    if (waitpid(process_->pid, &wait_status, 0) != process_->pid)
        fail("waitpid");
    process_->pid = -1;
    result_.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return result_;
}

Finished run(const std::vector<std::string>& arguments)
{
    return ChildProcess(arguments).finish();
}

}  // namespace cli_test
