#include "source_bytes.h"

#include "conversion_error.h"
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace conversion {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::vector<std::uint8_t> read_source_bytes(const std::filesystem::path& path, std::optional<FileTimes>* times)
{
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(open_file(path, "rb"));
    if (!file)
        throw ConversionError(system_message("cannot open", path, errno));
    if (times)
        *times = file_times(file.get());

    // One read of the expected size (plus a byte, to see the end); the loop
    // only grows the buffer for a file that grew since its size was asked.
    std::error_code size_error;
    const auto expected = std::filesystem::file_size(path, size_error);
    const std::size_t capacity = size_error ? std::size_t{1} << 20 : static_cast<std::size_t>(expected) + 1;
    std::vector<std::uint8_t> bytes(capacity);
    std::size_t used = 0;
    for (;;) {
        errno = 0;
        used += std::fread(bytes.data() + used, 1, bytes.size() - used, file.get());
        if (used < bytes.size()) {
            if (std::ferror(file.get()))
                throw ConversionError(system_message("cannot read", path, errno));
            break;
        }
        bytes.resize(bytes.size() * 2);
    }
    bytes.resize(used);
    return bytes;
}

}  // namespace conversion
