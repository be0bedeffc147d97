// How the decoder says that a picture is shown through a mapping, and what
// the program refuses of it: numbers that would read outside the picture or
// split its 4:2:0 chroma blocks.

#include "conversion/conversion_error.h"
#include "conversion/decoder/decoder_messages.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace conversion;
using namespace conversion::decoder;

// Both are even, so the whole picture splits evenly into 2x2 chroma blocks.
constexpr int WIDTH = 64, HEIGHT = 48;

TEST(ShownMessage, EveryTurnMirrorAndCropArrivesAsItWasSent)
{
    for (const CanvasMapping& sent : test_images::every_way_shown(WIDTH, HEIGHT)) {
        BodyWriter body;
        write_shown(body, sent);
        BodyReader reader(body.body());
        const CanvasMapping::Parts parts = sent.parts();
        // The six numbers of a message hold no picture size, so the reader's side has to supply
        // it.
        EXPECT_EQ(read_shown(reader, WIDTH, HEIGHT), sent)
            << parts.quarter_turns << " quarter turns, mirrored " << parts.mirrored;
    }
}

TEST(ShownMessage, NumbersThatDoNotShowThePictureAreRefused)
{
    // Edges are signed so that a case can lie above the picture, and mirrored is a number rather
    // than a bool so that 2 can be sent.
    struct Case {
        const char* what;
        std::int32_t left, top, right, bottom;
        std::uint32_t turns, mirrored;
    };
    // The top of -2 is even, so only its range can refuse it. In the last case the right edge is
    // 63: mirrored, the picture starts there, inside the block of columns 62 and 63.
    for (const Case& c : {
             Case{"wider than the picture", 0, 0, WIDTH + 1, HEIGHT, 0, 0},
             Case{"above the picture", 0, -2, WIDTH, HEIGHT, 0, 0},
             Case{"empty", 8, 8, 8, 16, 0, 0},
             Case{"inside out", 16, 8, 8, 16, 0, 0},
             Case{"five quarter turns", 0, 0, WIDTH, HEIGHT, 5, 0},
             Case{"a mirror that is no flag", 0, 0, WIDTH, HEIGHT, 0, 2},
             Case{"a crop between chroma samples", 1, 0, WIDTH, HEIGHT, 0, 0},
             Case{"a mirror that ends between them", 0, 0, WIDTH - 1, HEIGHT, 0, 1},
         }) {
        BodyWriter body;
        // Written by hand, in the order read_shown takes them, without building a CanvasMapping
        // first.
        body.i32(c.left).i32(c.top).i32(c.right).i32(c.bottom).u32(c.turns).u32(c.mirrored);
        BodyReader reader(body.body());
        EXPECT_THROW(read_shown(reader, WIDTH, HEIGHT), ConversionError) << c.what;
    }
    // Cut short.
    BodyWriter short_body;
    // Left and top alone, both valid, so only the four missing numbers can cause the refusal.
    short_body.i32(0).i32(0);
    BodyReader reader(short_body.body());
    EXPECT_THROW(read_shown(reader, WIDTH, HEIGHT), ConversionError);
}

}  // namespace
