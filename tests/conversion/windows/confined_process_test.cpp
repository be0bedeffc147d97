// The decoder's confinement on Windows, with a probe program in it. Under
// Wine the job, a crash and a kill are checked; what Wine does not enforce
// (the job's limits, the token's integrity level, the list of handles
// inherited) is checked on Windows alone, and README says so.

#include "conversion/conversion_error.h"
#include "conversion/windows/confined_process.h"

#include <gtest/gtest.h>

#include <string>
#include <windows.h>

namespace {

using conversion::windows::ConfinedProcess;
using conversion::windows::UniqueHandle;

constexpr std::size_t memory_limit = std::size_t{512} << 20;

struct Pipe {
    UniqueHandle read;
    UniqueHandle write;
};

Pipe inheritable_pipe()
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0))
        throw std::runtime_error("CreatePipe");
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    return {UniqueHandle(read), UniqueHandle(write)};
}

std::wstring number(HANDLE handle)
{
    return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

// The probe's report: one line (Wine lets the probe inherit every
// inheritable handle, so the pipe's end may not come while it lives).
std::string read_report(HANDLE pipe)
{
    std::string text;
    char c = 0;
    DWORD got = 0;
    while (text.find('\n') == std::string::npos && ::ReadFile(pipe, &c, 1, &got, nullptr) && got == 1)
        text += c;
    return text;
}

// The probe with a listed pipe to report on and an unlisted one it must not have.
struct Probe {
    Pipe listed = inheritable_pipe();
    Pipe unlisted = inheritable_pipe();
    std::unique_ptr<ConfinedProcess> process;

    explicit Probe(const wchar_t* then)
    {
        const HANDLE inherited[] = {listed.write.get()};
        process = std::make_unique<ConfinedProcess>(
            HEIC_TO_JPG_CONFINED_PROBE,
            std::vector<std::wstring>{number(listed.write.get()), number(unlisted.write.get()), then}, inherited,
            memory_limit);
        listed.write.reset();
    }
};

// Wine's ntdll says it is Wine.
bool under_wine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

TEST(ConfinedProcess, RunsInAJobOfItsOwn)
{
    Probe probe(L"report");
    const std::string report = read_report(probe.listed.read.get());
    EXPECT_EQ(probe.process->wait_for_exit(), 0u) << report;
    BOOL in_job = FALSE;
    ASSERT_TRUE(::IsProcessInJob(probe.process->process(), probe.process->job(), &in_job));
    EXPECT_TRUE(in_job);
    EXPECT_NE(report.find("in_job=1"), std::string::npos) << report;
}

// Windows only: Wine keeps no job limits (it reports none), no integrity
// level of a token and no list of the handles to inherit.
TEST(ConfinedProcess, ItsLimitsTokenAndHandlesHold)
{
    Probe probe(L"report");
    const std::string report = read_report(probe.listed.read.get());
    ASSERT_EQ(probe.process->wait_for_exit(), 0u) << report;
    if (under_wine())
        GTEST_SKIP() << "Wine does not enforce them; the probe found: " << report;

    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    ASSERT_TRUE(::QueryInformationJobObject(probe.process->job(), JobObjectExtendedLimitInformation, &limits,
                                            sizeof limits, nullptr));
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    EXPECT_TRUE(flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
    EXPECT_TRUE(flags & JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION);
    EXPECT_EQ(limits.BasicLimitInformation.ActiveProcessLimit, 1u);
    EXPECT_EQ(limits.ProcessMemoryLimit, memory_limit);
    EXPECT_NE(report.find("integrity=4096 "), std::string::npos) << report;
    EXPECT_NE(report.find("unlisted=closed"), std::string::npos) << report;
    EXPECT_NE(report.find("another_process=refused"), std::string::npos) << report;
}

TEST(ConfinedProcess, ACrashEndsTheChildAlone)
{
    Probe probe(L"crash");
    read_report(probe.listed.read.get());
    EXPECT_EQ(probe.process->wait_for_exit(), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
}

TEST(ConfinedProcess, AKillEndsItAtOnce)
{
    Probe probe(L"wait");
    read_report(probe.listed.read.get());
    EXPECT_TRUE(probe.process->running());
    probe.process->kill();
    EXPECT_EQ(probe.process->wait_for_exit(), 1u);
    EXPECT_FALSE(probe.process->running());
}

TEST(ConfinedProcess, ClosingTheJobEndsIt)
{
    Probe probe(L"wait");
    read_report(probe.listed.read.get());
    HANDLE child = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), probe.process->process(), ::GetCurrentProcess(), &child,
                                  SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
    const UniqueHandle kept(child);
    probe.process.reset();
    EXPECT_EQ(::WaitForSingleObject(kept.get(), 10'000), WAIT_OBJECT_0);
}

TEST(ConfinedProcess, AProgramThatIsNotThereSaysWhy)
{
    try {
        ConfinedProcess process(L"Z:\\nowhere\\decoder.exe", {}, {}, memory_limit);
        FAIL() << "started";
    } catch (const conversion::ConversionError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("cannot start the decoder: CreateProcessAsUser: ", 0), 0u)
            << error.what();
    }
}

}  // namespace
