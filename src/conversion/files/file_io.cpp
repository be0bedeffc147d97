#include "conversion/files/file_io.h"

#include "conversion/conversion_error.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

#ifdef _WIN32
#include <cstdio>
#include <memory>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace conversion {

std::string system_message(std::string_view action, const std::filesystem::path& path, const std::error_code& error)
{
    std::string message(action);
    message += " '";
    message += utf8_path(path);
    message += "': ";
    message += error ? error.message() : "unknown error";
    return message;
}

std::string system_message(std::string_view action, const std::filesystem::path& path, int error_number)
{
    // The numbers are errno values, which generic_category translates on each platform.
    return system_message(action, path, std::error_code(error_number, std::generic_category()));
}

std::string utf8_path(const std::filesystem::path& path)
{
    // In the system's own form: on Windows with backslashes alone, however
    // the path was typed or joined.
    auto preferred = path;
    const auto text = preferred.make_preferred().u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

namespace {

// Why a file that is not a regular one is not read, in the user's words.
std::string not_regular_message(const std::filesystem::path& path, unsigned mode)
{
#ifdef _WIN32
    // A folder gets the system's own EISDIR text; other types have no fitting errno and are
    // described in words.
    if ((mode & _S_IFMT) == _S_IFDIR)
        return system_message("cannot read", path, EISDIR);
    const char* kind = "not a regular file";
#else
    if (S_ISDIR(mode))
        return system_message("cannot read", path, EISDIR);
    const char* kind = "not a regular file";
    if (S_ISFIFO(mode))
        kind = "a FIFO (named pipe), not a regular file";
    else if (S_ISCHR(mode))
        kind = "a character device, not a regular file";
    else if (S_ISBLK(mode))
        kind = "a block device, not a regular file";
    else if (S_ISSOCK(mode))
        kind = "a socket, not a regular file";
#endif
    return "cannot read '" + utf8_path(path) + "': it is " + kind;
}

void check_size(const std::filesystem::path& path, std::uint64_t size)
{
    // A file of exactly 2 GiB still passes. The shift by 30 turns the limit in bytes into GiB for
    // the message: 2147483648 becomes 2. This must run before the buffer is allocated, as the
    // buffer takes its length from the same size.
    if (size > MAX_SOURCE_FILE_SIZE)
        throw ConversionError("cannot read '" + utf8_path(path) + "': the file is " + std::to_string(size) +
                              " bytes, more than the " + std::to_string(MAX_SOURCE_FILE_SIZE >> 30) +
                              " GiB this program reads");
}

#ifdef _WIN32

// Lets unique_ptr close the stream on each way out, including the throws; unique_ptr does not call
// it for a null pointer.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

SourceFile read_regular_file(const std::filesystem::path& path)
{
    // Asked first by name: Windows refuses to open a folder as a file with
    // "Permission denied", which would hide what it is.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw ConversionError(system_message("cannot read", path, EISDIR));
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(open_file(path, "rb"));
    if (!file)
        throw ConversionError(system_message("cannot open", path, errno));
    struct _stat64 status {};
    if (::_fstat64(_fileno(file.get()), &status) != 0)
        throw ConversionError(system_message("cannot read", path, errno));
    if ((status.st_mode & _S_IFMT) != _S_IFREG)
        throw ConversionError(not_regular_message(path, status.st_mode));
    std::error_code error;
    const auto identity = identity_of_open_file(_fileno(file.get()), error);
    if (!identity)
        throw ConversionError(system_message("cannot read", path, error));
    check_size(path, identity->size);

    SourceFile source{std::vector<std::uint8_t>(static_cast<std::size_t>(identity->size)), *identity,
                      file_times(file.get())};
    errno = 0;
    const std::size_t used = std::fread(source.bytes.data(), 1, source.bytes.size(), file.get());
    if (used < source.bytes.size() && std::ferror(file.get()))
        throw ConversionError(system_message("cannot read", path, errno));
    source.bytes.resize(used);
    return source;
}

#else

// Sole owner of a POSIX descriptor, closing it when the scope ends, also by an exception.
class Descriptor {
public:
    // Accepts the -1 of a failed open, which the destructor then leaves alone; the caller checks
    // get().
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same number twice, and by then it could belong to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

SourceFile read_regular_file(const std::filesystem::path& path)
{
    // Asked first by name, so that a device is not even opened (opening some
    // has effects of its own); asked again of the open file, which is what
    // counts, since the name may have changed in between. O_NONBLOCK keeps the
    // open of a FIFO that slipped through from waiting for a writer.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throw ConversionError(system_message("cannot open", path, errno));
    if (!S_ISREG(status.st_mode))
        throw ConversionError(not_regular_message(path, status.st_mode));
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        throw ConversionError(system_message("cannot open", path, errno));
    if (::fstat(file.get(), &status) != 0)
        throw ConversionError(system_message("cannot read", path, errno));
    if (!S_ISREG(status.st_mode))
        throw ConversionError(not_regular_message(path, status.st_mode));
    std::error_code error;
    // Must come before the first read, so that a change made during the read shows as a different
    // identity later.
    const auto identity = identity_of_open_file(file.get(), error);
    if (!identity)
        throw ConversionError(system_message("cannot read", path, error));
    check_size(path, identity->size);

    // One read of the size the file has; a file that shrank meanwhile ends
    // early, and one that grew is read as it was (its identity then differs).
    SourceFile source{std::vector<std::uint8_t>(static_cast<std::size_t>(identity->size)), *identity,
                      FileTimes{status.st_atim, status.st_mtim}};
    std::size_t used = 0;
    // read may deliver less than asked, so the loop goes on from where it stopped: for 10 bytes, a
    // first read of 6 leaves 4 to ask for at offset 6. An empty file skips the loop.
    while (used < source.bytes.size()) {
        const ssize_t got = ::read(file.get(), source.bytes.data() + used, source.bytes.size() - used);
        // A signal came before any data was read; nothing is lost and the same request is
        // repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ConversionError(system_message("cannot read", path, errno));
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    // Drops the zero bytes behind an early end: if 10 were expected and 6 came, 6 remain.
    source.bytes.resize(used);
    return source;
}

#endif

}  // namespace

SourceFile read_source_file(const std::filesystem::path& path)
{
    return read_regular_file(path);
}

}  // namespace conversion
