#include "conversion/decoder/decoder_process.h"

#include "conversion/conversion_error.h"
#include "conversion/decoder/decoder_messages.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace conversion::decoder {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_system_error(const std::string& what, int error = errno)
{
    throw ConversionError(what + ": " + std::strerror(error));
}

fs::path running_program()
{
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error);
}

fs::path find_bubblewrap()
{
    for (const char* place : {"/usr/bin/bwrap", "/bin/bwrap", "/usr/local/bin/bwrap"})
        if (::access(place, X_OK) == 0)
            return place;
    return {};
}

// The files named by "suppressions=" in the sanitizers' options.
std::vector<std::string> sanitizer_suppression_files()
{
    std::vector<std::string> files;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (!value)
            continue;
        const std::string options = value;
        for (std::size_t at = options.find("suppressions="); at != std::string::npos;
             at = options.find("suppressions=", at + 1)) {
            const std::size_t begin = at + std::string("suppressions=").size();
            const std::size_t end = options.find(':', begin);
            files.push_back(options.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        }
    }
    return files;
}

// The sandbox: new user, mount, PID, network, IPC and UTS namespaces; a file
// system of the system's libraries, read-only, and the decoder itself; no
// home, no /tmp, no network. Everything else it gets is on its socket.
std::vector<std::string> bubblewrap_arguments(const fs::path& bwrap, const fs::path& program)
{
    std::vector<std::string> arguments = {bwrap.string(), "--unshare-all", "--die-with-parent", "--new-session",
                                          "--ro-bind", "/usr", "/usr"};
    // Merged /usr keeps the libraries under /usr, with links to them.
    for (const char* top : {"/lib", "/lib64", "/bin"}) {
        std::error_code error;
        if (fs::is_symlink(top, error))
            arguments.insert(arguments.end(), {"--symlink", fs::read_symlink(top, error).string(), top});
        else
            arguments.insert(arguments.end(), {"--ro-bind-try", top, top});
    }
    arguments.insert(arguments.end(), {"--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache",
                                       // How many cores there are, for the decoder's threads.
                                       "--ro-bind-try", "/sys/devices/system/cpu", "/sys/devices/system/cpu",
                                       "--proc", "/proc", "--dev", "/dev"});
    if (program.string().rfind("/usr/", 0) != 0)
        arguments.insert(arguments.end(), {"--ro-bind", program.string(), program.string()});
    // The suppression files a sanitizer build of the decoder is told to read.
    for (const std::string& file : sanitizer_suppression_files())
        arguments.insert(arguments.end(), {"--ro-bind-try", file, file});
    arguments.insert(arguments.end(), {"--", program.string()});
    return arguments;
}

// The environment the decoder gets: nothing of the user's, only what the
// sanitizers of a test build read.
std::vector<std::string> decoder_environment()
{
    std::vector<std::string> environment;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    return environment;
}

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Starts `arguments` with `socket` as its descriptor 3, `error_output` (when
// not -1) as its stderr, and no other descriptor of this process; in a
// process group of its own, so that a terminal's Ctrl+C reaches only this
// process, which then ends it; with no signal blocked.
pid_t spawn(const std::vector<std::string>& arguments, int socket, int error_output = -1)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment = decoder_environment();
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    SpawnActions actions;
    if (socket >= 0)
        posix_spawn_file_actions_adddup2(actions.get(), socket, DECODER_SOCKET_FD);
    if (error_output >= 0)
        posix_spawn_file_actions_adddup2(actions.get(), error_output, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(actions.get(), DECODER_SOCKET_FD + 1);
    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(attributes.get(), &none);
    posix_spawnattr_setpgroup(attributes.get(), 0);
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp.data());
    if (error != 0)
        throw_system_error("cannot start the decoder " + arguments.front(), error);
    return pid;
}

}  // namespace

namespace {

// Whether the sandbox works here: unknown until a decoder answered from it,
// or the check below ran.
enum class Sandbox { untried, works, fails };
std::mutex sandbox_mutex;
Sandbox sandbox = Sandbox::untried;

// Starts `program --check` in the sandbox; true where it ends well, else
// `why` says what bubblewrap or the decoder said.
bool sandbox_check(const fs::path& program, std::string& why)
{
    const fs::path bwrap = find_bubblewrap();
    if (bwrap.empty()) {
        why = "bubblewrap (bwrap) is not installed";
        return false;
    }
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        throw_system_error("cannot make a pipe");
    UniqueFd reading(pipe_ends[0]);
    UniqueFd writing(pipe_ends[1]);
    std::vector<std::string> arguments = bubblewrap_arguments(bwrap, program);
    arguments.push_back("--check");
    const pid_t pid = spawn(arguments, -1, writing.get());
    writing.reset();
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(reading.get(), buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            why.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool works = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
        why.pop_back();
    if (why.empty())
        why = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return works;
}

}  // namespace

bool can_confine(const fs::path& program)
{
    const std::lock_guard lock(sandbox_mutex);
    if (sandbox == Sandbox::untried) {
        std::string why;
        sandbox = sandbox_check(program, why) ? Sandbox::works : Sandbox::fails;
        if (sandbox == Sandbox::fails)
            std::fprintf(stderr, "heic-to-jpg: photos are decoded unconfined: %s\n", why.c_str());
    }
    return sandbox == Sandbox::works;
}

void sandbox_proved()
{
    const std::lock_guard lock(sandbox_mutex);
    if (sandbox == Sandbox::untried)
        sandbox = Sandbox::works;
}

fs::path decoder_program()
{
    const fs::path folder = running_program().parent_path();
    for (const fs::path& candidate :
         {folder / "heic-to-jpg-decoder", folder / ".." / "libexec" / "heic-to-jpg" / "heic-to-jpg-decoder"}) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal();
    }
#ifdef HEIC_TO_JPG_DECODER_IN_BUILD
    // Tests and benchmarks run from the build tree, away from the decoder.
    return HEIC_TO_JPG_DECODER_IN_BUILD;
#else
    return folder / "heic-to-jpg-decoder";
#endif
}

const DecoderSettings& program_decoder_settings()
{
    static const DecoderSettings settings{decoder_program(), {}};
    return settings;
}

DecoderProcess::DecoderProcess(const DecoderSettings& settings)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw_system_error("cannot make a socket for the decoder");
    socket_ = UniqueFd(ends[0]);
    const UniqueFd decoder_end(ends[1]);

    // Until the sandbox is known to work, the decoder starts in it at once
    // rather than after a check of its own, which would cost a process
    // start; its first answer proves the sandbox (see sandbox_unproved()).
    const fs::path bwrap = find_bubblewrap();
    bool untried = false;
    {
        const std::lock_guard lock(sandbox_mutex);
        untried = sandbox == Sandbox::untried;
    }
    sandbox_unproved_ = untried && !bwrap.empty();
    confined_ = sandbox_unproved_ || can_confine(settings.program);
    std::vector<std::string> arguments;
    if (confined_)
        arguments = bubblewrap_arguments(bwrap, settings.program);
    else
        arguments = {settings.program.string()};
    arguments.insert(arguments.end(), {"--parent", confined_ ? "0" : std::to_string(::getpid()), "--memory",
                                       std::to_string(settings.limits.memory_bytes)});
    pid_ = spawn(arguments, decoder_end.get());
    // A descriptor of the process itself, so that a kill can never reach
    // another process that got its number once it was waited for.
    pidfd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

DecoderProcess::~DecoderProcess()
{
    kill();
    wait_for_end();
}

void DecoderProcess::kill() noexcept
{
    // The whole process group: bubblewrap's sandbox process stays in it
    // until its set-up is done, and bubblewrap 0.8 leaves it waiting
    // forever when bubblewrap itself is killed during that set-up. The
    // group's number cannot be taken by another process while the decoder
    // has not been waited for.
    if (!ended_)
        ::kill(-pid_, SIGKILL);
    if (pidfd_)
        ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    else if (!ended_)
        ::kill(pid_, SIGKILL);
}

bool DecoderProcess::running()
{
    if (ended_)
        return false;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

DecoderEnd DecoderProcess::wait_for_end()
{
    if (ended_)
        return end_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 0;
            break;
        }
    }
    ended_ = true;
    if (WIFSIGNALED(status)) {
        end_ = {false, WTERMSIG(status)};
    } else {
        end_ = {true, WEXITSTATUS(status)};
        // bubblewrap ends with 128 and the signal that ended the decoder.
        if (confined_ && end_.code > 128)
            end_ = {false, end_.code - 128};
    }
    return end_;
}

}  // namespace conversion::decoder
