#include "conversion/direct/plane_placement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using conversion::move_plane_to_corner;

// A plane decoded where its conformance window starts inside the coded
// picture moves to the memory's corner without losing a sample to the rows
// it overlaps.
TEST(MovePlaneToCorner, EveryRowArrivesWhereItsWindowStarts)
{
    struct Case {
        int left;
        int top;
    };
    constexpr std::size_t stride = 32;
    constexpr int rows = 12, width = 20, height = 9;
    for (const Case c : {Case{0, 0}, Case{2, 0}, Case{0, 3}, Case{6, 2}}) {
        SCOPED_TRACE(testing::Message() << "window at " << c.left << ", " << c.top);
        std::vector<std::uint8_t> plane(stride * rows);
        for (std::size_t i = 0; i < plane.size(); ++i)
            plane[i] = static_cast<std::uint8_t>(i * 7 + i / stride);
        const std::vector<std::uint8_t> before = plane;
        const std::size_t start = static_cast<std::size_t>(c.top) * stride + static_cast<std::size_t>(c.left);
        move_plane_to_corner(plane.data() + start, plane.data(), stride, width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(plane[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)],
                          before[start + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)])
                    << "at " << x << ", " << y;
    }
}

}  // namespace
