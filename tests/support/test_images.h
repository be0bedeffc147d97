#pragma once

// Test fixtures: small HEIC files made with libheif's own encoder, and plain
// readers for what the conversion writes, to compare pixels and metadata.

#include "conversion/heif/canvas_mapping.h"

#include <libheif/heif.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace conversion {
class Yuv420Image;
}

namespace test_images {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // interleaved, width * 3 bytes a row

    const std::uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

enum class PixelKind { rgb8, rgba8, grey8, rgb10, rgba10 };

struct HeicFixture {
    int width = 64;
    int height = 48;
    PixelKind kind = PixelKind::rgb8;
    // Handed to libheif as the Exif item's data; libheif prefixes the offset
    // to the TIFF header it finds in it.
    std::vector<std::uint8_t> exif{};
    // Hand the Exif data to libheif as a raw item, with no offset in front.
    bool exif_without_offset = false;
    // Added with heif_context_add_XMP_metadata: a "mime" item of type
    // application/rdf+xml.
    std::string xmp{};
    std::vector<std::uint8_t> icc_profile{};
    // Written as irot/imir properties: how a viewer must turn the stored picture.
    heif_orientation orientation = heif_orientation_normal;
    int quality = 90;
    // x265's wavefront parallel processing (WPP), which lets a decoder share
    // one picture's rows between threads; phones differ in this.
    bool wavefront = true;
    // A picture to encode instead of the test pattern (its size replaces
    // width and height), e.g. a real photo decoded, for realistic files.
    const RgbImage* picture = nullptr;
    // A thumbnail of the primary image (16 pixels on its longer side), made
    // with the same encoder, as phones store one.
    bool thumbnail = false;
    // The colour description written in the file (an nclx colr), which the
    // encoder's RGB-to-YCbCr step follows too; 0 and false leave libheif's.
    int matrix_coefficients = 0;
    bool limited_range = false;
    // Its primaries and transfer characteristics; 0: BT.709's and sRGB's.
    int colour_primaries = 0;
    int transfer_characteristics = 0;
    // x265's chroma sampling ("420", "422", "444"); empty leaves x265's.
    std::string chroma{};
    // Further x265 settings by x265's own names ("tskip", "1"), for the
    // coding tools the encoder leaves off by default.
    std::vector<std::pair<std::string, std::string>> x265{};
};

// The test pattern of a stored (unturned) picture: red grows to the right,
// green downwards, so any turn or mirror shows.
void pattern_at(int x, int y, int width, int height, std::uint8_t rgb[3]);

// Writes a HEIC file of the pattern. Throws std::runtime_error with libheif's message.
void write_heic(const std::filesystem::path& path, const HeicFixture& fixture);

// A little-endian or big-endian TIFF block with Make, Model and Orientation in
// IFD0 and some trailing bytes, the way cameras write them.
std::vector<std::uint8_t> make_exif_tiff(int orientation, bool big_endian = false);

// An ICC-shaped byte block of the RGB colour space: the conversion carries it
// without interpreting anything but its colour space.
std::vector<std::uint8_t> make_icc_profile(std::size_t size = 560);

// A real, small ICC profile of the grey colour space, which colour-managed
// readers such as lcms accept for grey pictures only.
std::vector<std::uint8_t> make_grey_icc_profile();

// What libheif itself reports of a HEIF file's primary image: its raw ICC
// profile, its first XMP packet and its first Exif item (empty when there is
// none).
struct HeifMetadata {
    std::vector<std::uint8_t> icc_profile;
    std::vector<std::uint8_t> xmp;
    std::vector<std::uint8_t> exif;
};
HeifMetadata read_heif_metadata(const std::filesystem::path& path);

// libheif's own decode of a HEIF file's primary image, 8-bit RGB, transforms
// applied, through the decoder of that id where libheif has it ("libde265",
// as before this program decoded HEVC itself; "avcodec" for its plugin), or
// libheif's choice.
RgbImage decode_heif_reference(const std::filesystem::path& path, const char* decoder_id = "libde265");

// libheif's words when it refuses to read the file; empty when it reads it.
std::string libheif_refusal(const std::filesystem::path& path);

// Whether libheif has a decoder of that id.
bool have_heif_decoder(const char* decoder_id);

struct JpegFile {
    RgbImage image;
    int components = 0;
    bool has_exif = false;
    std::vector<std::uint8_t> exif_tiff;  // the APP1 payload after "Exif\0\0"
    bool has_xmp = false;
    std::vector<std::uint8_t> xmp;  // the APP1 payload after "http://ns.adobe.com/xap/1.0/\0"
    // What each APP1 segment starts with, up to its first NUL, in file order.
    std::vector<std::string> app1_identifiers;
    std::vector<std::uint8_t> icc_profile;
    int app1_segments = 0;
};

// Decodes a whole JPEG file. Throws std::runtime_error with libjpeg's message
// when the file is not a complete JPEG.
JpegFile read_jpeg(const std::filesystem::path& path);

// The largest difference of any one channel value between two images.
int largest_difference(const RgbImage& a, const RgbImage& b);

// Empty where two images of one size hold the same bytes; otherwise how many
// channel values differ, where the first is and the largest difference, so
// that a rare mismatch tells what it was.
std::string pixel_differences(const RgbImage& a, const RgbImage& b);

// The direct path's 4:2:0 planes in RGB as JPEG (and libheif, for BT.601
// full range) defines it, each chroma sample covering its 2x2 pixels.
RgbImage rgb_of(const conversion::Yuv420Image& planes);

// A canvas of that size shown in each of the eight ways of turning and
// mirroring it, each also cropped: two samples off its left, four off its
// top, which keeps 4:2:0 chroma blocks whole where the sides are even, and
// odd sides left on the right and at the bottom.
std::vector<conversion::CanvasMapping> every_way_shown(int width, int height);

// Peak signal-to-noise ratio in dB between two images of the same size.
double psnr(const RgbImage& a, const RgbImage& b);

// The best PSNR of `a` against `b` moved by up to `shift` pixels either way,
// over the part both cover: for pictures whose crop rounding may differ.
double best_shifted_psnr(const RgbImage& a, const RgbImage& b, int shift);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The names of a folder's entries (UTF-8), sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a command line through the shell and returns what it wrote to stdout
// and stderr; `exit_status` gets its exit status (-1 when it could not run).
std::string run_command(const std::string& command_line, int& exit_status);

// True when the program `name` is found on PATH.
bool has_program(const std::string& name);

// A path from UTF-8 text: on Windows a std::string path is read in the ANSI
// code page instead.
std::filesystem::path from_utf8(std::string_view text);

// Makes a symbolic link; false where the system or its C++ library cannot
// (MinGW's std::filesystem has none).
bool try_create_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// A path quoted for the shell.
std::string shell_quoted(const std::filesystem::path& path);

// The real sample photos beside the project, or an empty path when absent.
std::filesystem::path samples_folder();

// The inputs that once broke the program, beside the samples (see their
// README), or an empty path when absent.
std::filesystem::path findings_folder();

}  // namespace test_images
