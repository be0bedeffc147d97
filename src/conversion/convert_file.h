#pragma once

#include <filesystem>
#include <stop_token>

namespace conversion {

// The JPEG name for a source file: its base name without the last extension,
// plus ".jpg". A name that is only an ending, such as ".heic", keeps it:
// ".heic.jpg".
std::filesystem::path output_name(const std::filesystem::path& src_path);

// Converts the primary image of `src_path` into a JPEG file of that name in
// `output_folder`, which must exist, at `quality` (passed on unchanged), with
// the source's Exif block and colour profile. Returns the JPEG file's path.
//
// On return the JPEG is complete and flushed to the disk, and the source file
// is closed: the caller may delete it at once. On failure it throws
// ConversionError (ConversionStopped when `stop` was requested) carrying the
// failing step's own message, and leaves no new file behind; an existing JPEG
// of that name then stays as it was.
std::filesystem::path convert_file(const std::filesystem::path& src_path, const std::filesystem::path& output_folder,
                                   int quality, const std::stop_token& stop = {});

}  // namespace conversion
