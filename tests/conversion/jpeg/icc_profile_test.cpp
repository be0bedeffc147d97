// The largest colour profile a JPEG holds: 255 APP2 segments of it.

#include "conversion/jpeg/jpeg_writer.h"

#include "conversion/conversion_error.h"
#include "conversion/files/file_io.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <memory>

namespace {

using conversion::ConversionError;
using conversion::ImageMetadata;
using conversion::MAX_JPEG_ICC_PROFILE_SIZE;
using namespace test_images;

// Tests the JPEG writer at the limit of 255 ICC segments: a profile of exactly that size must read
// back unchanged, one a byte longer must throw, and an oversized profile that is not RGB must pass
// the size check.
struct FileCloser {
    // unique_ptr skips its deleter for null, so a failed open never reaches fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

TEST(IccProfileSize, AProfileOf255SegmentsIsCarriedALargerOneFailsTheFile)
{
    TempFolder temp;
    ImageMetadata metadata;
    metadata.icc_profile = make_icc_profile(MAX_JPEG_ICC_PROFILE_SIZE);
    const conversion::DecodedPicture picture =
        conversion::RgbPixels(16, 8, std::vector<std::uint8_t>(16 * 8 * 3, 0x80));
    {
        // The enclosing block closes the file, flushing its buffered bytes, before read_jpeg opens
        // it.
        std::unique_ptr<std::FILE, FileCloser> file(conversion::open_file(temp / "largest.jpg", "wb"));
        ASSERT_TRUE(file);
        conversion::write_jpeg(file.get(), temp / "largest.jpg", picture, 90, metadata, {});
    }
    EXPECT_EQ(read_jpeg(temp / "largest.jpg").icc_profile, metadata.icc_profile);

    // One byte more would need a 256th segment, whose number does not fit in its byte.
    metadata.icc_profile.push_back(0);
    std::unique_ptr<std::FILE, FileCloser> file(conversion::open_file(temp / "larger.jpg", "wb"));
    ASSERT_TRUE(file);
    try {
        conversion::write_jpeg(file.get(), temp / "larger.jpg", picture, 90, metadata, {});
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        // A segment's 65535 bytes less 2 of length and 14 of ICC marker leave 65519 for the
        // profile; 255 x 65519 = 16707345.
        EXPECT_STREQ(error.what(), "the ICC profile of 16707346 bytes does not fit in 255 JPEG ICC segments "
                                   "(at most 16707345 bytes)");
    }
}

TEST(IccProfileSize, AProfileThatIsNotWrittenFailsNothing)
{
    // Only RGB profiles go into the JPEG (its pixels are RGB).
    ImageMetadata metadata;
    metadata.icc_profile = make_icc_profile(MAX_JPEG_ICC_PROFILE_SIZE + 1);
    const std::string grey = "GRAY";
    // Bytes 16 to 19 of an ICC header name its colour space; the size stays one over the limit.
    std::copy(grey.begin(), grey.end(), metadata.icc_profile.begin() + 16);
    EXPECT_NO_THROW(conversion::check_metadata_fits(metadata));
}

}  // namespace
