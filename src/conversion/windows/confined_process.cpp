/*
 * Starts a program inside a job with a limited token, and later ends it and reports its exit code.
 * The constructor builds the job, the token and the list of handles to pass on, creates the
 * process suspended, joins it to the job and only then lets it run. A failed step throws through
 * fail(), and the handles taken so far are closed by their owners. kill() acts through the job,
 * while running() and wait_for_exit() use the process handle, so the object keeps both.
 */
#include "conversion/windows/confined_process.h"

#include "conversion/conversion_error.h"
#include "conversion/windows/windows_error.h"

#include <memory>

namespace conversion::windows {

namespace {

[[noreturn]] void fail(const char* what)
{
    throw ConversionError(std::string("cannot start the decoder: ") + what + ": " + last_error().message());
}

void append_quoted(std::wstring& line, const std::wstring& argument)
{
    if (!line.empty())
        line += L' ';
    // An empty argument takes the quoted path and becomes "", or it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        for (; it != argument.end() && *it == L'\\'; ++it)
            ++backslashes;
        if (it == argument.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        // Before a quote, n backslashes become 2n + 1: a\"b is written as a\\\"b, which reads back
        // as one backslash and a literal quote.
        line.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        line += *it;
    }
    line += L'"';
}

UniqueHandle confining_job(std::size_t memory_bytes)
{
    // Default security makes the handle not inheritable, so the child cannot hold its own job open
    // after this side closes it.
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job)
        fail("CreateJobObject");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
                                              JOB_OBJECT_LIMIT_PROCESS_MEMORY |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    limits.ProcessMemoryLimit = memory_bytes;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        fail("SetInformationJobObject");
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                             JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                             JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                             JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
    if (!::SetInformationJobObject(job.get(), JobObjectBasicUIRestrictions, &ui, sizeof ui))
        fail("SetInformationJobObject");
    return job;
}

// This process's token without privileges, with Administrators for denying
// only, at low integrity.
UniqueHandle restricted_token()
{
    // The restricted token's handle carries the rights asked for here: TOKEN_ADJUST_DEFAULT lets
    // its integrity level be set, TOKEN_ASSIGN_PRIMARY lets CreateProcessAsUserW start a process
    // with it.
    HANDLE own = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(),
                            TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, &own))
        fail("OpenProcessToken");
    const UniqueHandle own_token(own);

    SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!::AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                    0, 0, &administrators))
        fail("AllocateAndInitializeSid");
    const std::unique_ptr<void, decltype(&::FreeSid)> administrators_sid(administrators, &::FreeSid);
    // The group is marked rather than removed, so an access rule that denies Administrators still
    // applies.
    SID_AND_ATTRIBUTES deny_only{administrators, 0};
    HANDLE restricted = nullptr;
    if (!::CreateRestrictedToken(own_token.get(), DISABLE_MAX_PRIVILEGE, 1, &deny_only, 0, nullptr, 0, nullptr,
                                 &restricted))
        fail("CreateRestrictedToken");
    UniqueHandle token(restricted);

    SID_IDENTIFIER_AUTHORITY label_authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID low = nullptr;
    if (!::AllocateAndInitializeSid(&label_authority, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0, &low))
        fail("AllocateAndInitializeSid");
    const std::unique_ptr<void, decltype(&::FreeSid)> low_sid(low, &::FreeSid);
    TOKEN_MANDATORY_LABEL label{{low, SE_GROUP_INTEGRITY}};
    if (!::SetTokenInformation(token.get(), TokenIntegrityLevel, &label, sizeof label + ::GetLengthSid(low)))
        fail("SetTokenInformation");
    return token;
}

}  // namespace

std::wstring command_line_of(const std::vector<std::wstring>& arguments)
{
    std::wstring line;
    for (const auto& argument : arguments)
        append_quoted(line, argument);
    return line;
}

ConfinedProcess::ConfinedProcess(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                                 std::span<const HANDLE> inherited, std::size_t memory_bytes)
    : job_(confining_job(memory_bytes))
{
    const UniqueHandle token = restricted_token();

    // The attribute list keeps a pointer to this array, not a copy, so the array must live until
    // the process is created.
    std::vector<HANDLE> handles(inherited.begin(), inherited.end());
    // Called without a list, this is expected to fail and only fills in the size; the second call
    // does the work and is checked.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> list_memory(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size))
        fail("InitializeProcThreadAttributeList");
    // Declared after list_memory, so the list is deleted before its memory is freed.
    const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&::DeleteProcThreadAttributeList)> list_owner(
        list, &::DeleteProcThreadAttributeList);
    // An empty list would inherit every inheritable handle: none is then asked for.
    if (!handles.empty() && !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                                         handles.size() * sizeof(HANDLE), nullptr, nullptr))
        fail("UpdateProcThreadAttribute");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = list;
    std::vector<std::wstring> all{program.wstring()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // CreateProcessAsUserW may write into its command line, so it gets a modifiable buffer.
    std::wstring line = command_line_of(all);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessAsUserW(token.get(), program.c_str(), line.data(), nullptr, nullptr, !handles.empty(),
                                CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                &startup.StartupInfo, &started))
        fail("CreateProcessAsUser");
    process_.reset(started.hProcess);
    const UniqueHandle thread(started.hThread);
    // Until this succeeds, closing the job would not end the process, and the destructor does not
    // run when a constructor throws: without TerminateProcess it would stay behind, suspended.
    if (!::AssignProcessToJobObject(job_.get(), process_.get())) {
        ::TerminateProcess(process_.get(), 1);
        fail("AssignProcessToJobObject");
    }
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        ::TerminateProcess(process_.get(), 1);
        fail("ResumeThread");
    }
}

ConfinedProcess::~ConfinedProcess()
{
    // The wait has no time limit, so the kill must come first.
    kill();
    wait_for_exit();
}

void ConfinedProcess::kill() noexcept
{
    ::TerminateJobObject(job_.get(), 1);
}

bool ConfinedProcess::running() const
{
    return ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

DWORD ConfinedProcess::wait_for_exit() const
{
    ::WaitForSingleObject(process_.get(), INFINITE);
    // After kill() this is normally 1, the code given there, unless the process had already ended
    // by itself.
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

}  // namespace conversion::windows
