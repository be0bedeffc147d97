// A picture decodes on the calling thread alone: libavcodec's threads for
// one picture (its wavefront rows) now and then gave another picture.

#include "conversion/hevc/hevc_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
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

}  // namespace
