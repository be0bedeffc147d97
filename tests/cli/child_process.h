#pragma once

// A program run as a child process, with its output captured: for tests of
// a real program's lines, messages, exit status and (POSIX) signals. One
// implementation per system: child_process_posix.cpp, child_process_windows.cpp.

#include <memory>
#include <string>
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
    // pseudo-terminal, POSIX only), for output that only a terminal gets.
    enum class Stderr { pipe, terminal };
    // Where the child's stdout goes: a pipe read here, or a stream every
    // write to fails: /dev/full (ENOSPC, POSIX only), or a pipe whose
    // reading end is closed, with SIGPIPE ignored in the child (EPIPE).
    enum class Stdout { pipe, full_device, closed_pipe };

    // Starts `arguments[0]` with the rest (UTF-8) as its arguments; stdin
    // is the null device. Throws std::runtime_error when it cannot start.
    explicit ChildProcess(const std::vector<std::string>& arguments, Stderr stderr_kind = Stderr::pipe,
                          Stdout stdout_kind = Stdout::pipe);
    // Kills and reaps a child still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads until stdout holds `count` complete lines; false when the child
    // closed stdout first.
    bool wait_for_lines(int count);
    // POSIX only.
    void send(int signal);
    // Reads the rest of the output and reaps the child.
    Finished finish();

private:
    // Reads what has arrived, waiting for something; false once both
    // streams are at their end.
    bool read_some();

    struct Process;
    std::unique_ptr<Process> process_;
    Finished result_;
};

// Runs the program to its end.
Finished run(const std::vector<std::string>& arguments);

}  // namespace cli_test
