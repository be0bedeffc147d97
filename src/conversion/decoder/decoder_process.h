#pragma once

// The program's side of the decoder process: starting it confined, ending it
// at once, and telling how it ended.

#include "conversion/decoder/unique_fd.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace conversion::decoder {

struct DecoderLimits {
    // The address space the decoder may take (RLIMIT_AS).
    std::size_t memory_bytes = std::size_t{3} << 30;
    // The time one photo may take to be read and decoded: a start, and as
    // much again per megapixel it declares.
    std::chrono::milliseconds time_base{20'000};
    std::chrono::milliseconds time_per_megapixel{1'000};

    bool operator==(const DecoderLimits&) const = default;
};

struct DecoderSettings {
    // The decoder's executable.
    std::filesystem::path program;
    DecoderLimits limits;

    bool operator==(const DecoderSettings&) const = default;
};

// How a decoder process ended.
struct DecoderEnd {
    bool exited = false;
    // The exit status, or the signal that killed it.
    int code = 0;
};

// One running decoder process, with a socket to it; ended (killed) and
// waited for with the object. It is confined with bubblewrap where the
// system allows it, else it runs as a plain process, which the program says
// once on stderr.
class DecoderProcess {
public:
    // Starts `settings.program`. Throws ConversionError with the system's
    // message where no process can start.
    explicit DecoderProcess(const DecoderSettings& settings);
    ~DecoderProcess();
    DecoderProcess(const DecoderProcess&) = delete;
    DecoderProcess& operator=(const DecoderProcess&) = delete;

    int socket() const { return socket_.get(); }
    bool confined() const { return confined_; }
    // Whether it was started in the sandbox before the sandbox was known to
    // work here. Its first answer proves the sandbox (sandbox_proved());
    // where it ends before answering, can_confine() tells whether the
    // sandbox was to blame.
    bool sandbox_unproved() const { return sandbox_unproved_; }

    // Ends the process at once (SIGKILL). Safe from any thread, also once it
    // has ended.
    void kill() noexcept;
    // Whether the process still runs (it has not been waited for, and has
    // not ended).
    bool running();
    // Waits for the process to end and says how; the same answer on later
    // calls.
    DecoderEnd wait_for_end();

private:
    pid_t pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd socket_;
    bool confined_ = false;
    bool sandbox_unproved_ = false;
    std::atomic<bool> ended_ = false;
    DecoderEnd end_;
};

// Whether bubblewrap can confine `program` here: tried once per process by
// starting it in its sandbox, unless a decoder already answered from the
// sandbox. When it cannot, says so once on stderr.
bool can_confine(const std::filesystem::path& program);

// A decoder answered from the sandbox: it works here.
void sandbox_proved();

// The decoder's executable: beside the running program, in the installed
// layout's libexec folder, or where the build put it.
std::filesystem::path decoder_program();

// That decoder with the program's limits.
const DecoderSettings& program_decoder_settings();

}  // namespace conversion::decoder
