#include "convert_file.h"

#include "image.h"
#include "source_bytes.h"

namespace conversion {

std::filesystem::path output_name(const std::filesystem::path& src_path)
{
    // stem() keeps a name that is only a leading dot and an ending whole.
    auto name = src_path.filename().stem();
    name += ".jpg";
    return name;
}

ConvertedFile convert_file(const std::filesystem::path& src_path, const std::filesystem::path& output_folder,
                           int quality, const std::stop_token& stop)
{
    ConvertedFile result;
    result.jpeg = output_folder / output_name(src_path);
    auto source = read_source_file(src_path);
    result.source = source.identity;
    auto image = Image::open(std::move(source));
    result.images_in_source = image.images_in_file();
    if (image.mode() != "RGB")
        image = std::move(image).convert_to_rgb(stop);
    image.save_jpeg(result.jpeg, quality, image.exif(), stop);
    return result;
}

}  // namespace conversion
