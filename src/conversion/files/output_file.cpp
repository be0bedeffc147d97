/*
 * Writes a file under a temporary name and puts it at its destination as the last step. The
 * constructor creates the temporary file, the caller writes through stream(), and commit()
 * flushes, dates, syncs, closes and renames, in that order. Unless commit() reached its end, the
 * destructor removes the temporary file, so a caller need not clean up after an exception. On
 * POSIX, folder_ stays open throughout, and creation, rename and removal go through it.
 */
#include "conversion/files/output_file.h"

#include "conversion/conversion_error.h"
#include "conversion/files/file_io.h"
#include "conversion/files/replace_in_folder.h"
#include "conversion/files/temporary_name.h"

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace conversion {

namespace {

// Beside the destination, so that the rename that puts it in place stays
// within one folder.
std::filesystem::path temporary_name_for(const std::filesystem::path& destination)
{
    return destination.parent_path() / temporary_name(".tmp");
}

// Reaches only data stdio has already handed to the system, so fflush() must come first. Returns 0
// or the error number.
int flush_to_disk(std::FILE* file)
{
#ifdef _WIN32
    return _commit(_fileno(file)) == 0 ? 0 : errno;
#else
    return ::fsync(fileno(file)) == 0 ? 0 : errno;
#endif
}

}  // namespace

#ifdef _WIN32

OutputFile::OutputFile(std::filesystem::path destination) : destination_(std::move(destination))
{
    // "x": exclusive creation, so an existing file is never opened by mistake.
    for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
        temporary_path_ = temporary_name_for(destination_);
        errno = 0;
        file_ = open_file(temporary_path_, "wbx");
        if (!file_ && errno != EEXIST)
            break;
    }
    if (!file_)
        throw ConversionError(system_message("cannot create", temporary_path_, errno));
}

#else

OutputFile::OutputFile(std::filesystem::path destination) : destination_(std::move(destination))
{
    // A bare "a.jpg" has an empty parent path, which open() would refuse, so "." stands for it.
    const auto folder = destination_.parent_path().empty() ? std::filesystem::path(".") : destination_.parent_path();
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        throw ConversionError(system_message("cannot open", folder, errno));
    // O_EXCL: exclusive creation, so an existing file is never opened by mistake.
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary_path_ = temporary_name_for(destination_);
        fd = ::openat(folder_, temporary_path_.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a taken name is worth another draw; other errors end the loop at once and are
        // reported.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0 || !(file_ = ::fdopen(fd, "wb"))) {
        // Saved first, as the cleanup calls may overwrite errno. No destructor runs when a
        // constructor throws, so the descriptor, the new file and the folder are released here.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
            ::unlinkat(folder_, temporary_path_.filename().c_str(), 0);
        }
        ::close(folder_);
        throw ConversionError(system_message("cannot create", temporary_path_, error));
    }
}

#endif

OutputFile::~OutputFile()
{
    if (!committed_)
        discard();
#ifndef _WIN32
    if (folder_ >= 0)
        ::close(folder_);
#endif
}

void OutputFile::commit()
{
    int error = 0;
    // Cleared so that a stale value is not reported as this failure; if none is set, EIO stands
    // in.
    errno = 0;
    if (std::fflush(file_) != 0)
        error = errno != 0 ? errno : EIO;
    // After the last write, so that no write stamps the file anew, and before
    // the flush to the disk, which then carries the times too.
    if (error == 0 && times_)
        set_file_times(file_, *times_);
    if (error == 0)
        error = flush_to_disk(file_);
    // The stream is closed even after an earlier error, and that earlier error is the one
    // reported.
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    // fclose() ends the stream even when it fails, so discard() must not close it again.
    file_ = nullptr;
    if (error == 0 && !closed)
        error = errno != 0 ? errno : EIO;
    if (error != 0)
        throw ConversionError(system_message("cannot write", temporary_path_, error));

#ifdef _WIN32
    std::error_code rename_error;
    std::filesystem::rename(temporary_path_, destination_, rename_error);
    if (rename_error)
        throw ConversionError(system_message("cannot replace", destination_, rename_error));
#else
    replace_in_folder(folder_, temporary_path_, destination_);
#endif
    committed_ = true;
}

void OutputFile::discard() noexcept
{
    // Closed before removal, since Windows normally refuses to delete an open file. After a failed
    // commit() it is already null.
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
#ifdef _WIN32
    std::error_code ignored;
    std::filesystem::remove(temporary_path_, ignored);
#else
    ::unlinkat(folder_, temporary_path_.filename().c_str(), 0);
#endif
}

void sync_folder(const std::filesystem::path& folder)
{
#ifdef _WIN32
    (void)folder;  // NTFS journals directory entries; there is no folder handle to flush.
#else
    const auto name = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw ConversionError(system_message("cannot open", name, errno));
    // The error is taken before close() can overwrite errno.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0)
        throw ConversionError(system_message("cannot flush", name, error));
#endif
}

}  // namespace conversion
