#include "convert_file.h"

#include "image.h"

namespace conversion {

std::filesystem::path output_name(const std::filesystem::path& src_path)
{
    // stem() keeps a name that is only a leading dot and an ending whole.
    auto name = src_path.filename().stem();
    name += ".jpg";
    return name;
}

std::filesystem::path convert_file(const std::filesystem::path& src_path, const std::filesystem::path& output_folder,
                                   int quality, const std::stop_token& stop)
{
    const auto dst_path = output_folder / output_name(src_path);
    auto image = Image::open(src_path);
    if (image.mode() != "RGB")
        image = std::move(image).convert_to_rgb();
    image.save_jpeg(dst_path, quality, image.exif(), stop);
    return dst_path;
}

}  // namespace conversion
