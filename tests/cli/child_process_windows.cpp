/*
 * Starts a child with CreateProcessW and reads its output pipes on threads. The constructor makes
 * the pipes, starts the child and then the readers, which append to the strings in Process under
 * its mutex and wake wait_for_lines through the condition variable. finish joins the readers,
 * takes the exit code and copies the text into result_ with its line ends changed. The destructor
 * kills a child that finish has not collected. The threads refer to Process directly, so they must
 * be joined before it is destroyed.
 */
#include "child_process.h"

#include "conversion/windows/confined_process.h"
#include "conversion/windows/unique_handle.h"
#include "conversion/windows/wide_text.h"
#include "conversion/windows/windows_error.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <windows.h>

namespace cli_test {

using conversion::windows::UniqueHandle;

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + conversion::windows::last_error().message());
}

// A pipe whose reading end stays here (not inherited) and whose writing end
// the child inherits.
std::pair<UniqueHandle, UniqueHandle> inheritable_pipe()
{
    // TRUE makes both ends inheritable, which is why the reading end has to be changed back below.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0))
        fail("CreatePipe");
    UniqueHandle reader(read_end);
    if (!::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0))
        fail("SetHandleInformation");
    return {std::move(reader), UniqueHandle(write_end)};
}

}  // namespace

// Each pipe is read by a thread of its own (Windows has no poll for pipes);
// wait_for_lines waits on what they have read.
struct ChildProcess::Process {
    // Empty once finish has collected the child; the destructor then has nothing to kill.
    UniqueHandle process;
    // Guards out, err and out_ended while the readers run; finish reads the text without it, after
    // the join.
    std::mutex mutex;
    std::condition_variable arrived;
    std::string out;
    std::string err;
    bool out_ended = false;
    std::thread out_reader;
    std::thread err_reader;

    void read_all(UniqueHandle pipe, std::string& text, bool* ended)
    {
        char buffer[4096];
        DWORD got = 0;
        // The blocking read happens outside the lock, so wait_for_lines can examine the text
        // meanwhile. ReadFile fails once all writing ends are closed, which ends the loop.
        while (::ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            const std::lock_guard lock(mutex);
            text.append(buffer, got);
            arrived.notify_all();
        }
        const std::lock_guard lock(mutex);
        // Set under the lock, so that a waiter cannot miss it between its check and its sleep.
        // stderr passes null, as nobody waits for its end alone.
        if (ended)
            *ended = true;
        arrived.notify_all();
    }

    void join()
    {
        // A reader that was never started or is already joined is not joinable, so both finish and
        // the destructor may call this.
        if (out_reader.joinable())
            out_reader.join();
        if (err_reader.joinable())
            err_reader.join();
    }
};

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, Stderr stderr_kind, Stdout stdout_kind)
    : process_(std::make_unique<Process>())
{
    if (stderr_kind == Stderr::terminal || stdout_kind == Stdout::full_device)
        throw std::runtime_error("no pseudo-terminal and no full device on Windows");
    auto [out_read, out_write] = inheritable_pipe();
    auto [err_read, err_write] = inheritable_pipe();
    if (stdout_kind == Stdout::closed_pipe)
        out_read.reset();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const UniqueHandle null_input(
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!null_input)
        fail("cannot open NUL");

    std::vector<std::wstring> wide;
    for (const auto& argument : arguments)
        wide.push_back(conversion::windows::wide_from_utf8(argument));
    // Not const, because CreateProcessW may write into the command line it is given.
    std::wstring command_line = conversion::windows::command_line_of(wide);
    const std::wstring program = conversion::windows::wide_from_utf8(arguments.at(0));

    // Only these three handles are inherited.
    HANDLE inherited[] = {null_input.get(), out_write.get(), err_write.get()};
    // The first call is expected to fail: it only reports the size that the list needs.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> list_memory(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    // The list keeps a pointer to `inherited`, not a copy, so the array must last until the list
    // is deleted.
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                     nullptr))
        fail("cannot list the inherited handles");
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    // Without this flag the three standard handles below would be ignored.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = list;
    PROCESS_INFORMATION started{};
    const BOOL created = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                          EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                                          &startup.StartupInfo, &started);
    ::DeleteProcThreadAttributeList(list);
    if (!created)
        fail("cannot start " + arguments[0]);
    ::CloseHandle(started.hThread);
    process_->process.reset(started.hProcess);
    // As long as this process holds a writing end, the reader never sees the end and join would
    // hang.
    out_write.reset();
    err_write.reset();

    Process& process = *process_;
    // With closed_pipe there is nothing to read, so stdout counts as ended from the start.
    if (out_read)
        process.out_reader = std::thread([&process, pipe = std::move(out_read)]() mutable {
            process.read_all(std::move(pipe), process.out, &process.out_ended);
        });
    else
        process.out_ended = true;
    process.err_reader = std::thread(
        [&process, pipe = std::move(err_read)]() mutable { process.read_all(std::move(pipe), process.err, nullptr); });
}

ChildProcess::~ChildProcess()
{
    // The child is killed before the join, because the readers end only when its writing ends are
    // closed.
    if (process_->process) {
        ::TerminateProcess(process_->process.get(), 1);
        ::WaitForSingleObject(process_->process.get(), INFINITE);
    }
    process_->join();
}

bool ChildProcess::read_some()
{
    return false;
}

bool ChildProcess::wait_for_lines(int count)
{
    std::unique_lock lock(process_->mutex);
    process_->arrived.wait(lock, [&] {
        return process_->out_ended || std::count(process_->out.begin(), process_->out.end(), '\n') >= count;
    });
    // The wait also ends with stdout, so the lines are counted again: one line read of two wanted
    // gives false.
    return std::count(process_->out.begin(), process_->out.end(), '\n') >= count;
}

void ChildProcess::send(int)
{
    throw std::runtime_error("no signals on Windows");
}

Finished ChildProcess::finish()
{
    // After the join both texts are complete and no other thread touches them.
    process_->join();
    ::WaitForSingleObject(process_->process.get(), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_->process.get(), &code))
        fail("GetExitCodeProcess");
    process_->process.reset();
    // A code above the range of int turns negative: 0xC0000005, an access violation, becomes
    // -1073741819.
    result_.status = static_cast<int>(code);
    // The console's line ends (the C runtime's text mode) read as POSIX's.
    const auto unix_lines = [](std::string text) {
        // Each pass drops the \r and keeps the \n, so "a\r\nb" becomes "a\nb"; a \r with no \n
        // after it stays.
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;)
            text.erase(at, 1);
        return text;
    };
    result_.out = unix_lines(process_->out);
    result_.err = unix_lines(process_->err);
    return result_;
}

Finished run(const std::vector<std::string>& arguments)
{
    return ChildProcess(arguments).finish();
}

}  // namespace cli_test
