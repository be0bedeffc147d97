// The mark left in a frame buffer before the decode tells the blocks a
// damaged slice never reached, and nothing a decode writes is taken for it.

#include "conversion/hevc_check/unreached_blocks.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

namespace {

using namespace conversion;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

Frame marked_frame(AVPixelFormat format, int width, int height)
{
    Frame frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    mark_blocks_unreached(*frame);
    return frame;
}

// What a decode does to rows [0, rows): writes every luma sample.
void decode_rows(AVFrame& frame, int rows, std::mt19937& random, int bytes_per_sample)
{
    std::uniform_int_distribution<int> byte(0, bytes_per_sample == 2 ? 3 : 255);
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
        for (int i = 0; i < frame.width * bytes_per_sample; ++i)
            row[i] = static_cast<std::uint8_t>(byte(random));
    }
}

struct Case {
    const char* label;
    AVPixelFormat format;
    int bytes_per_sample;
};

class UnreachedBlocks : public ::testing::TestWithParam<Case> {};

TEST_P(UnreachedBlocks, AreFoundWhereTheDecodeStoppedAndNowhereElse)
{
    std::mt19937 random(5);
    // 200x136: neither side a multiple of 16, as coded sizes may be.
    auto frame = marked_frame(GetParam().format, 200, 136);
    decode_rows(*frame, 64, random, GetParam().bytes_per_sample);
    const auto found = find_unreached_blocks(*frame);
    ASSERT_TRUE(found);
    // 13 x 9 blocks in all, the first four rows of them decoded.
    EXPECT_EQ(*found, "the HEVC data ends before the picture does (65 of 117 blocks of 16x16 never decoded)");

    decode_rows(*frame, 136, random, GetParam().bytes_per_sample);
    EXPECT_FALSE(find_unreached_blocks(*frame));
}

TEST_P(UnreachedBlocks, FlatAndSmoothPicturesAreNeverTakenForTheMark)
{
    auto frame = marked_frame(GetParam().format, 64, 64);
    for (const int value : {0, 128, 255}) {
        for (int y = 0; y < 64; ++y)
            std::memset(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                        GetParam().bytes_per_sample == 2 ? value & 3 : value, 64 * GetParam().bytes_per_sample);
        EXPECT_FALSE(find_unreached_blocks(*frame)) << value;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, UnreachedBlocks,
                         ::testing::Values(Case{"eight_bit", AV_PIX_FMT_YUV420P, 1},
                                           Case{"ten_bit", AV_PIX_FMT_YUV420P10LE, 2},
                                           Case{"grey", AV_PIX_FMT_GRAY8, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
