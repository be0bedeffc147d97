#pragma once

#include "conversion/adjust/adjustments.h"
#include "conversion/files/content_hash.h"
#include "conversion/files/file_identity.h"
#include "conversion/files/file_times.h"
#include "conversion/image_reader.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace conversion {

// What one conversion produced, and what the caller needs to know before it
// may delete the source.
struct ConvertedFile {
    // Where the JPEG now stands.
    std::filesystem::path jpeg;
    // How many images the source holds; only its primary one was converted.
    int images_in_source = 1;
    // Why the source may hold more images than that; empty when it cannot.
    std::string doubt_about_images;
    // What of the source the JPEG goes without (see LeftOut).
    std::vector<LeftOut> left_out;
    // The source file as it was read (see SourceFile::identity).
    FileIdentity source;
    // The bytes that were converted.
    ContentHash source_content;

    // Whether the JPEG leaves something of the source behind: more images, or
    // metadata it goes without. Such a source is never deleted.
    bool keeps_original() const { return images_in_source > 1 || !doubt_about_images.empty() || !left_out.empty(); }

    // Callers that want only the JPEG's path use the result as that path.
    operator const std::filesystem::path&() const { return jpeg; }
};

// The JPEG name for a source file: its base name without the last extension,
// plus ".jpg". A name that is only an ending, such as ".heic", keeps it:
// ".heic.jpg".
std::filesystem::path output_name(const std::filesystem::path& src_path);

// The conversion behind convert_file, for a file's content already read:
// picks the reader by the content, decodes the primary image, and writes the
// JPEG to a temporary file that replaces `destination` once complete, with
// `times` as its dates when given. Returns what ConvertedFile says of the
// content: its images and what was left out. Throws as convert_file does.
//
// The reading and decoding happen in a decoder process of their own
// (decoder/child_image_reader.h), unless `open_reader` says otherwise: the
// fuzzers read in this process with open_reader_here.
struct ConvertedContent {
    int images = 1;
    std::string doubt_about_images;
    std::vector<LeftOut> left_out;
};
using OpenReader =
    std::function<std::unique_ptr<ImageReader>(std::vector<std::uint8_t> bytes, const std::stop_token& stop)>;
std::unique_ptr<ImageReader> open_reader_here(std::vector<std::uint8_t> bytes, const std::stop_token& stop);
ConvertedContent convert_bytes(std::vector<std::uint8_t> bytes, const std::filesystem::path& destination, int quality,
                               const std::optional<FileTimes>& times, const std::stop_token& stop = {},
                               bool ultra_hdr = true, const OpenReader& open_reader = {},
                               const Adjustments& adjustments = {});

// Converts the primary image of `src_path` into a JPEG file of that name in
// `output_folder`, which must exist, at `quality` (passed on unchanged), with
// the source's Exif block and colour profile; `open_reader` as convert_bytes
// takes it.
//
// Where the photo has an HDR gain map whose strength the file records, the
// JPEG is an Ultra HDR one (the photo, then its gain map joined by an MPF
// index) unless `ultra_hdr` is false; where it is not, ConvertedFile says
// the HDR was left out.
//
// On return the JPEG is complete and flushed to the disk, and the source file
// is closed: the caller may delete it at once. On failure it throws
// ConversionError (ConversionStopped when `stop` was requested) carrying the
// failing step's own message, and leaves no new file behind; an existing JPEG
// of that name then stays as it was.
ConvertedFile convert_file(const std::filesystem::path& src_path, const std::filesystem::path& output_folder,
                           int quality, const std::stop_token& stop = {}, bool ultra_hdr = true,
                           const OpenReader& open_reader = {}, const Adjustments& adjustments = {});

}  // namespace conversion
