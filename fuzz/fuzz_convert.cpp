// Feeds arbitrary bytes through the whole conversion of one file: reader
// choice, structure, metadata, decoding and the JPEG encode.

#include "conversion/conversion_error.h"
#include "conversion/heif/heif_library.h"
#include "conversion/convert_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace {

const conversion::HeifLibrary heif_library;

const std::filesystem::path& output_folder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("fuzz_convert-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        // In this process: the fuzzer watches the decoder's code itself.
        // Every other input is made smaller and turned into sRGB on its way
        // to the JPEG: libswscale, and Little CMS on the file's profile.
        const conversion::Adjustments adjustments =
            size % 2 != 0 ? conversion::Adjustments{.max_size = 64, .srgb = true} : conversion::Adjustments{};
        conversion::convert_bytes({data, data + size}, output_folder() / "out.jpg", 75, std::nullopt, {}, true,
                                  conversion::open_reader_here, adjustments);
    } catch (const conversion::ConversionError&) {
        // A clean refusal is the expected end for most inputs.
    }
    return 0;
}
