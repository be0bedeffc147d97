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

std::vector<std::uint8_t> read_source_bytes(const std::filesystem::path& path)
{
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(open_file(path, "rb"));
    if (!file)
        throw ConversionError(system_message("cannot open", path, errno));

    std::vector<std::uint8_t> bytes;
    std::error_code size_error;
    const auto expected = std::filesystem::file_size(path, size_error);
    if (!size_error)
        bytes.reserve(static_cast<std::size_t>(expected));

    constexpr std::size_t chunk = 1 << 20;
    for (;;) {
        const std::size_t used = bytes.size();
        bytes.resize(used + chunk);
        errno = 0;
        const std::size_t got = std::fread(bytes.data() + used, 1, chunk, file.get());
        bytes.resize(used + got);
        if (got < chunk) {
            if (std::ferror(file.get()))
                throw ConversionError(system_message("cannot read", path, errno));
            break;
        }
    }
    return bytes;
}

}  // namespace conversion
