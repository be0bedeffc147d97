// Started by confined_process_test in a ConfinedProcess: says on the handle
// it was given what it finds of its confinement, then does what it is told.
//   confined_probe LISTED-HANDLE UNLISTED-HANDLE report|wait|crash

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <windows.h>

namespace {

HANDLE handle_from(const wchar_t* text)
{
    // The parent writes the handle's number in decimal. An inherited handle keeps its value in the
    // child, so the number alone is enough to use it here.
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(text, nullptr, 10)));
}

// Reads the level from the process's own token; 0 also stands for a token that could not be opened
// or queried.
unsigned long integrity_level()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return 0;
    // Has room for the label and for the SID it points to, which the call places in the same
    // buffer.
    unsigned char buffer[256];
    DWORD size = 0;
    unsigned long level = 0;
    if (::GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size)) {
        const auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer);
        // The level is the SID's last sub-authority: S-1-16-4096 has one, so index 0 gives 4096.
        level = *::GetSidSubAuthority(label->Label.Sid, *::GetSidSubAuthorityCount(label->Label.Sid) - 1);
    }
    ::CloseHandle(token);
    return level;
}

// Whether it may start a process of its own (the job admits one).
bool can_start_another()
{
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // CreateProcessW may write to its command line, so this is a mutable string. Its four words
    // satisfy wmain's argument count.
    std::wstring line = L"confined_probe 0 0 exit";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &started))
        return false;
    ::WaitForSingleObject(started.hProcess, INFINITE);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
        return 2;
    // Must come before the report: the copy started by can_start_another() ends here, without
    // using its zero handles or starting a further copy.
    if (std::wcscmp(argv[3], L"exit") == 0)
        return 0;
    const HANDLE listed = handle_from(argv[1]);
    DWORD flags = 0;
    // Fails for a number that is no open handle in this process.
    const bool unlisted_open = ::GetHandleInformation(handle_from(argv[2]), &flags) != 0;
    BOOL in_job = FALSE;
    ::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job);
    char report[256];
    // The newline matters: the test reads up to it, not to the pipe's end.
    const int length = std::snprintf(report, sizeof report, "integrity=%lu in_job=%d unlisted=%s another_process=%s\n",
                                     integrity_level(), in_job ? 1 : 0, unlisted_open ? "open" : "closed",
                                     can_start_another() ? "started" : "refused");
    DWORD written = 0;
    if (!::WriteFile(listed, report, static_cast<DWORD>(length), &written, nullptr))
        return 3;
    ::CloseHandle(listed);
    if (std::wcscmp(argv[3], L"wait") == 0)
        ::Sleep(INFINITE);
    if (std::wcscmp(argv[3], L"crash") == 0) {
        // volatile keeps the compiler from dropping the store, whose access violation becomes the
        // exit code the test expects.
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    return 0;
}
