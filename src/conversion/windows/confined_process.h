#pragma once

// A program started confined, for the decoder's process on Windows:
// - in a Job object of its own, which kills it when the job's handle closes
//   (with this object, or with this process however it ends), admits one
//   active process (it can start no other), bounds the memory it may commit,
//   ends it instead of showing a crash dialog, and keeps it from the
//   desktop's clipboard, atoms and settings;
// - with a restricted token: no privileges, the Administrators group for
//   denying only, at low integrity, so that it can write nowhere a program
//   of medium integrity (the user's files, the registry) keeps;
// - inheriting the handles given and no other.
// It is started suspended and put in its job before it runs a single
// instruction. What it still may: read what the user may read.

#include "conversion/windows/unique_handle.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>
#include <windows.h>

namespace conversion::windows {

class ConfinedProcess {
public:
    // Starts `program` with `arguments` (quoted as the C runtime reads them
    // back). The `inherited` handles must be inheritable. Throws
    // ConversionError with the system's message where it cannot start.
    ConfinedProcess(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                    std::span<const HANDLE> inherited, std::size_t memory_bytes);
    // Ends the process (closing its job) and waits for it.
    ~ConfinedProcess();
    ConfinedProcess(const ConfinedProcess&) = delete;
    ConfinedProcess& operator=(const ConfinedProcess&) = delete;

    HANDLE process() const { return process_.get(); }
    HANDLE job() const { return job_.get(); }

    // Ends it at once. Safe from any thread, also once it has ended.
    void kill() noexcept;
    bool running() const;
    // Waits for it to end; its exit code (the exception's code where a
    // fault ended it, 0xC0000005 for an access violation).
    DWORD wait_for_exit() const;

private:
    UniqueHandle job_;
    UniqueHandle process_;
};

// A command line that CommandLineToArgvW and the C runtime read back as
// these arguments.
std::wstring command_line_of(const std::vector<std::wstring>& arguments);

}  // namespace conversion::windows
