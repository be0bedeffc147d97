#pragma once

// A program run as a child process, with its output captured: for tests of
// a real program's lines, messages, exit status and signals. POSIX only.

#include <string>
#include <sys/types.h>
#include <vector>

namespace cli_test {

struct Finished {
    // The exit status, or -1 when a signal ended the process.
    int status = -1;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Where the child's stderr goes: a pipe, or a terminal of its own (a
    // pseudo-terminal), for output that only a terminal gets.
    enum class Stderr { pipe, terminal };
    // Where the child's stdout goes: a pipe read here, or a stream every
    // write to fails: /dev/full (ENOSPC), or a pipe whose reading end is
    // closed, with SIGPIPE ignored in the child (EPIPE).
    enum class Stdout { pipe, full_device, closed_pipe };

    // Starts `arguments[0]` with the rest as its arguments; stdin is
    // /dev/null. Throws std::runtime_error when it cannot start.
    explicit ChildProcess(const std::vector<std::string>& arguments, Stderr stderr_kind = Stderr::pipe,
                          Stdout stdout_kind = Stdout::pipe);
    // Kills and reaps a child still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads until stdout holds `count` complete lines; false when the child
    // closed stdout first.
    bool wait_for_lines(int count);
    void send(int signal);
    // Reads the rest of the output and reaps the child.
    Finished finish();

private:
    // Reads what has arrived, waiting for something; false once both
    // streams are at their end.
    bool read_some();

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    Finished result_;
};

// Runs the program to its end.
Finished run(const std::vector<std::string>& arguments);

}  // namespace cli_test
