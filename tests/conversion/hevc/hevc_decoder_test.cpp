// A picture decodes on the calling thread alone: libavcodec's threads for
// one picture (its wavefront rows) now and then gave another picture.

#include "conversion/hevc/hevc_decoder.h"
#include "coded_slices.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

namespace {

std::size_t threads_of_this_process()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(HevcDecoderTest, StartsNoThreadsOfItsOwn)
{
    // libavcodec starts a decoder's threads when it opens it; a thread that
    // another part of the test program starts meanwhile is allowed for.
    const std::size_t before = threads_of_this_process();
    std::vector<conversion::HevcDecoder> decoders(4);
    EXPECT_LT(threads_of_this_process() - before, decoders.size());
}

using namespace test_images;


const AVFrame& decode(conversion::HevcDecoder& decoder, const std::vector<std::vector<std::uint8_t>>& units)
{
    for (const auto& unit : units)
        decoder.add_nal(unit);
    return decoder.decode();
}

// The samples of a decoded picture's three planes, row by row.
std::vector<std::uint8_t> samples_of(const AVFrame& frame)
{
    std::vector<std::uint8_t> samples;
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? frame.width : (frame.width + 1) / 2;
        const int height = plane == 0 ? frame.height : (frame.height + 1) / 2;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
            samples.insert(samples.end(), row, row + width);
        }
    }
    return samples;
}

struct PlanesCase {
    const char* label;
    HeicFixture fixture;
    // The luma plane's row length and rows; chroma has half of each.
    std::size_t stride;
    int rows;
    bool into_planes;
};

class DecodeIntoPlanes : public ::testing::TestWithParam<PlanesCase> {};

// A picture decodes into the planes given where they meet libavcodec's
// rules, else into libavcodec's own memory; either way to the same samples,
// and the planes serve one picture only.
TEST_P(DecodeIntoPlanes, WhereTheyFitLibavcodecsRulesAndToTheSameSamples)
{
    const PlanesCase& c = GetParam();
    const auto units = coded_picture_of(c.fixture);
    conversion::HevcDecoder reference;
    const std::vector<std::uint8_t> expected = samples_of(decode(reference, units));

    const std::size_t luma_bytes = c.stride * static_cast<std::size_t>(c.rows);
    const std::size_t bytes = luma_bytes + luma_bytes / 2;
    // Aligned as the program's own pictures are (std::aligned_alloc is not in
    // Windows' C runtime).
    struct AlignedDelete {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{64}); }
    };
    const std::unique_ptr<std::uint8_t, AlignedDelete> memory(
        static_cast<std::uint8_t*>(::operator new[]((bytes + 63) / 64 * 64, std::align_val_t{64})));
    conversion::HevcDecoder decoder;
    conversion::HevcDecoder::Planes planes{};
    planes.data[0] = memory.get();
    planes.data[1] = memory.get() + luma_bytes;
    planes.data[2] = planes.data[1] + luma_bytes / 4;
    planes.stride[0] = c.stride;
    planes.stride[1] = planes.stride[2] = c.stride / 2;
    planes.rows[0] = c.rows;
    planes.rows[1] = planes.rows[2] = c.rows / 2;
    decoder.decode_next_into(planes);
    const AVFrame& frame = decode(decoder, units);
    EXPECT_EQ(decoder.decoded_into_planes(), c.into_planes);
    EXPECT_EQ(frame.data[0] == memory.get(), c.into_planes);
    EXPECT_EQ(samples_of(frame), expected);

    // The next picture goes to libavcodec's memory again.
    const AVFrame& next = decode(decoder, units);
    EXPECT_FALSE(decoder.decoded_into_planes());
    EXPECT_NE(next.data[0], memory.get());
    EXPECT_EQ(samples_of(next), expected);
}

// 60x44 is coded as 64x48 with a conformance window; libavcodec's rows must
// be whole multiples of its SIMD alignment (up to 64 bytes) and its height
// a multiple of 32.
INSTANTIATE_TEST_SUITE_P(
    HevcDecoderTest, DecodeIntoPlanes,
    ::testing::Values(PlanesCase{"fitting", {.width = 60, .height = 44}, 128, 64, true},
                      PlanesCase{"rows_of_an_unaligned_length", {.width = 60, .height = 44}, 80, 64, false},
                      PlanesCase{"too_few_rows", {.width = 60, .height = 44}, 128, 48, false},
                      PlanesCase{"rows_too_short", {.width = 200, .height = 44}, 128, 64, false}),
    [](const ::testing::TestParamInfo<PlanesCase>& info) { return std::string(info.param.label); });

}  // namespace
