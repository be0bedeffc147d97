#pragma once

#include "conversion/files/file_times.h"

#include <cstdio>
#include <filesystem>
#include <optional>

namespace conversion {

// A file written under a temporary name in the destination's folder and moved
// over the destination only when complete, so no partial or half-replaced
// file ever stands under the destination's name. Destroyed without commit(),
// it removes the temporary file. The folder is opened once, and the file is
// created, renamed and removed relative to it: a folder renamed or moved
// meanwhile keeps no temporary file behind.
class OutputFile {
public:
    // Creates the temporary file. Throws ConversionError with the system's message.
    explicit OutputFile(std::filesystem::path destination);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return file_; }
    const std::filesystem::path& temporary_path() const { return temporary_path_; }

    // The dates the file gets once all its data is written, in commit(). A
    // failure to set them fails nothing: the file is complete without them.
    void keep_times(const FileTimes& times) { times_ = times; }

    // Flushes the data to the disk, closes the file and renames it over the
    // destination, replacing any file there, also where the file system's
    // rename will not (replace_in_folder). Throws ConversionError with the
    // system's message; the temporary file is then removed.
    void commit();

private:
    void discard() noexcept;

    std::filesystem::path destination_;
    std::filesystem::path temporary_path_;
    // The destination's folder, open (POSIX); -1 where names are used.
    int folder_ = -1;
    std::FILE* file_ = nullptr;
    std::optional<FileTimes> times_;
    bool committed_ = false;
};

// Flushes a folder's entries to the disk, so that a rename or a new file in it
// survives a power cut. Throws ConversionError with the system's message.
void sync_folder(const std::filesystem::path& folder);

}  // namespace conversion
