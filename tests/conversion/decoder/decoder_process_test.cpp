// The decoder process seen from the program: what its faults become, that a
// stop ends it, and what it may not reach from inside its sandbox. The
// faults come from a test build of the decoder (faulty_decoder.cpp).

#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/decoder/child_image_reader.h"
#include "conversion/decoder/decoder_process.h"
#include "conversion/decoder/spare_decoders.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using conversion::decoder::DecoderSettings;

// Limits small enough for a test: 1 GB and 2 s whatever the size.
DecoderSettings faulty_decoder(std::chrono::milliseconds time = std::chrono::seconds(2))
{
    return {HEIC_TO_JPG_FAULTY_DECODER, {std::size_t{1} << 30, time, std::chrono::milliseconds(0)}};
}

std::vector<std::uint8_t> bytes_of(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Converts `content` as convert_file does, with `settings`' decoder.
void convert(const std::string& content, const fs::path& destination, const DecoderSettings& settings,
             const std::stop_token& stop = {})
{
    conversion::convert_bytes(bytes_of(content), destination, 90, std::nullopt, stop, true,
                              [&](std::vector<std::uint8_t> bytes, const std::stop_token& token) {
                                  return conversion::decoder::open_reader_in_child(std::move(bytes), token, settings);
                              });
}

struct FaultCase {
    const char* name;
    const char* command;
    const char* message;
};

class DecoderFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DecoderFaultTest, FailsTheFileWithItsMessageAndLeavesNothing)
{
#if defined(__SANITIZE_ADDRESS__)
    if (std::string(GetParam().name) == "out_of_memory")
        GTEST_SKIP() << "AddressSanitizer takes the address space limit's place, so none is set";
#endif
    const test_images::TempFolder temp;
    try {
        convert(GetParam().command, temp / "photo.jpg", faulty_decoder());
        FAIL() << "converted";
    } catch (const conversion::ConversionStopped&) {
        FAIL() << "stopped";
    } catch (const conversion::ConversionError& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
    EXPECT_EQ(test_images::folder_names(temp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DecoderFaultTest,
    ::testing::Values(FaultCase{"crash", "CRASH", "the decoder crashed (SIGSEGV); nothing was written"},
                      FaultCase{"out_of_memory", "ALLOCATE", "the photo needs more memory than 1 GB"},
                      FaultCase{"endless_loop", "LOOP", "decoding took longer than 2 s"},
                      // A gigabyte more than the limit in the memory the
                      // program lends, let go of once written, so that the
                      // address space limit does not count it.
                      FaultCase{"memory_lent_beyond_the_limit", "LENT_MEMORY",
                                "the photo needs more memory than 1 GB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderStopTest, AStopEndsTheDecoderAtOnce)
{
    const test_images::TempFolder temp;
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    // Without the stop, only the time limit, a minute away, would end it.
    EXPECT_THROW(convert("LOOP", temp / "photo.jpg", faulty_decoder(std::chrono::seconds(60)), stop.get_token()),
                 conversion::ConversionStopped);
    EXPECT_EQ(test_images::folder_names(temp.path()), std::vector<std::string>{});
}

// The bytes of a decoded picture, as they lie in its memory.
std::vector<std::uint8_t> contents(const conversion::DecodedPicture& picture)
{
    if (const auto* planes = std::get_if<conversion::Yuv420Image>(&picture)) {
        const std::uint8_t* data = planes->memory()->data();
        return {data, data + conversion::Yuv420Image::bytes_needed(planes->width(), planes->height())};
    }
    const auto& rgb = std::get<conversion::RgbPixels>(picture);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(rgb.width()) * 3 * static_cast<std::size_t>(rgb.height()));
    rgb.copy_rows(0, rgb.height(), rows.data(), static_cast<std::size_t>(rgb.width()) * 3);
    return rows;
}

// The program keeps the memory it lent a decoder for the next photo, and
// for other decoders once that one has ended: a picture the program still
// holds must not be written over by the next photo's, and memory used again
// must hold each photo's own picture.
TEST(DecoderMemoryTest, APictureStillHeldIsNotWrittenOverAndReusedMemoryHoldsTheRightPicture)
{
    const test_images::TempFolder temp;
    test_images::RgbImage grey{320, 240, std::vector<std::uint8_t>(320 * 240 * 3, 90)};
    test_images::write_heic(temp / "pattern.heic", {.width = 320, .height = 240});
    test_images::write_heic(temp / "grey.heic", {.picture = &grey});
    const auto pattern = test_images::read_bytes(temp / "pattern.heic");
    const auto grey_file = test_images::read_bytes(temp / "grey.heic");
    const auto decode = [](const std::vector<std::uint8_t>& bytes) {
        // The reader goes before the picture, as convert_file's does.
        return conversion::decoder::open_reader_in_decoder(bytes, {})->decode({});
    };

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "fresh memory" : "memory used again");
        const conversion::DecodedPicture held = decode(pattern);
        const auto pattern_pixels = contents(held);
        const auto grey_pixels = contents(decode(grey_file));
        EXPECT_NE(grey_pixels, pattern_pixels);
        EXPECT_EQ(contents(held), pattern_pixels) << "the next photo was decoded into a picture still held";
        // Each photo's picture again, now that none is held.
        EXPECT_EQ(contents(decode(grey_file)), grey_pixels);
        EXPECT_EQ(contents(decode(pattern)), pattern_pixels);
    }

    // Memory a decoder was lent goes to later decoders once it has ended,
    // but not the memory of a picture still held. A photo with other
    // settings ends the decoder kept for this thread.
    const conversion::DecodedPicture held = decode(pattern);
    const auto pattern_pixels = contents(held);
    conversion::decoder::open_reader_in_child(grey_file, {}, faulty_decoder())->decode({});
    const auto grey_pixels = contents(decode(grey_file));
    EXPECT_NE(grey_pixels, pattern_pixels);
    EXPECT_EQ(contents(held), pattern_pixels) << "a later decoder was lent the memory of a picture still held";
    EXPECT_EQ(contents(decode(pattern)), pattern_pixels);
}

// The first decoder starts in the sandbox before anything checked that the
// sandbox works here; it must be as confined as any later one.
TEST(DecoderConfinementTest, ReachesNoFileAndNoSocketItWasNotHanded)
{
    const test_images::TempFolder temp;
    test_images::write_bytes(temp / "secret.txt", bytes_of("not for the decoder"));

    // A listening Unix socket and TCP port of this process's, which the
    // decoder would reach if it were not confined.
    const int unix_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un unix_address{};
    unix_address.sun_family = AF_UNIX;
    const std::string unix_path = (temp / "listening.socket").string();
    std::strncpy(unix_address.sun_path, unix_path.c_str(), sizeof unix_address.sun_path - 1);
    ASSERT_EQ(::bind(unix_listener, reinterpret_cast<sockaddr*>(&unix_address), sizeof unix_address), 0);
    ASSERT_EQ(::listen(unix_listener, 1), 0);
    const int tcp_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in tcp_address{};
    tcp_address.sin_family = AF_INET;
    tcp_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof tcp_address;
    ASSERT_EQ(::bind(tcp_listener, reinterpret_cast<sockaddr*>(&tcp_address), sizeof tcp_address), 0);
    ASSERT_EQ(::listen(tcp_listener, 1), 0);
    ASSERT_EQ(::getsockname(tcp_listener, reinterpret_cast<sockaddr*>(&tcp_address), &length), 0);
    const std::string command = "PROBE " + (temp / "secret.txt").string() + " " + unix_path + " " +
                                std::to_string(ntohs(tcp_address.sin_port));

    std::string outcome;
    try {
        convert(command, temp / "photo.jpg", faulty_decoder());
    } catch (const conversion::ConversionError& error) {
        outcome = error.what();
    }
    ::close(unix_listener);
    ::close(tcp_listener);
    if (!conversion::decoder::can_confine(HEIC_TO_JPG_FAULTY_DECODER))
        GTEST_SKIP() << "bubblewrap cannot confine the decoder here (no user namespaces?)";

    EXPECT_EQ(outcome.find("allowed"), std::string::npos) << outcome;
    EXPECT_NE(outcome.find("open: No such file or directory"), std::string::npos) << outcome;
    EXPECT_NE(outcome.find("unix: "), std::string::npos) << outcome;
    EXPECT_NE(outcome.find("tcp: "), std::string::npos) << outcome;
}

// Where the sandbox cannot start the decoder, the photo is still decoded,
// unconfined, and stderr says why once. The decoder here is a script that
// refuses to run where /etc/passwd is missing, as it is in the sandbox. What
// the sandbox was found to do holds for the process, so this runs in a
// fresh one.
TEST(DecoderConfinementTest, WhereTheSandboxFailsTheDecoderRunsUnconfinedAndSaysWhy)
{
    const test_images::TempFolder temp;
    const fs::path script = temp / "refuses-the-sandbox";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n"
               "[ -e /etc/passwd ] || { echo 'no /etc/passwd in here' >&2; exit 1; }\n"
               "exec '"
            << conversion::decoder::decoder_program().string() << "' \"$@\"\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    test_images::write_heic(temp / "photo.heic", {.width = 64, .height = 48});
    const auto photo = test_images::read_bytes(temp / "photo.heic");

    const auto two_photos = [&] {
        ::testing::internal::CaptureStderr();
        std::string outcome = "decoded";
        for (int i = 0; i < 2; ++i) {
            try {
                conversion::decoder::open_reader_in_child(photo, {}, DecoderSettings{script, {}})->decode({});
            } catch (const conversion::ConversionError& error) {
                outcome = error.what();
            }
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string line = "heic-to-jpg: photos are decoded unconfined: no /etc/passwd in here\n";
        std::size_t lines = 0;
        for (auto at = said.find(line); at != std::string::npos; at = said.find(line, at + 1))
            ++lines;
        std::fprintf(stderr, "[%s, confined: %d, lines: %zu]\n", outcome.c_str(),
                     conversion::decoder::can_confine(script) ? 1 : 0, lines);
        std::exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(two_photos(), ::testing::ExitedWithCode(0), "\\[decoded, confined: 0, lines: 1\\]");
}

// This process's children that still run: the decoders (or the bubblewrap
// processes that hold them).
std::vector<pid_t> running_children()
{
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (name) state ppid ...", the name in parentheses of its own.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && state != 'Z')
            children.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return children;
}

void wait_for_spares(std::size_t count)
{
    for (int i = 0; i < 200 && conversion::decoder::spare_decoders_waiting() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(conversion::decoder::spare_decoders_waiting(), count);
}

// Decoders started ahead wait for photos: a photo takes one rather than
// starting its own, and passes over one that ended while it waited. Each
// photo is decoded on a thread of its own, with no decoder kept from
// before.
TEST(SpareDecodersTest, APhotoTakesAWaitingDecoderAndPassesOverOneThatEnded)
{
    const test_images::TempFolder temp;
    test_images::write_heic(temp / "photo.heic", {.width = 64, .height = 48});
    const auto photo = test_images::read_bytes(temp / "photo.heic");
    const DecoderSettings settings = faulty_decoder(std::chrono::seconds(20));
    const auto decode_on_a_new_thread = [&] {
        std::string outcome = "decoded";
        std::vector<pid_t> children_after;
        std::thread([&] {
            try {
                conversion::decoder::open_reader_in_child(photo, {}, settings)->decode({});
            } catch (const conversion::ConversionError& error) {
                outcome = error.what();
            }
            children_after = running_children();
        }).join();
        EXPECT_EQ(outcome, "decoded");
        return children_after;
    };

    conversion::decoder::start_spare_decoders(settings, 1);
    wait_for_spares(1);
    const auto spare = running_children();
    ASSERT_EQ(spare.size(), 1u);
    EXPECT_EQ(decode_on_a_new_thread(), spare) << "the photo started a decoder of its own";
    EXPECT_EQ(conversion::decoder::spare_decoders_waiting(), 0u);

    conversion::decoder::start_spare_decoders(settings, 1);
    wait_for_spares(1);
    const auto ended = running_children();
    ASSERT_EQ(ended.size(), 1u);
    ::kill(ended.front(), SIGKILL);
    // Gone for certain: a spare that dies after it was taken fails its photo.
    for (int i = 0; i < 200 && !running_children().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto children = decode_on_a_new_thread();
    EXPECT_EQ(children.size(), 1u);
    EXPECT_NE(children, ended);
    EXPECT_EQ(conversion::decoder::spare_decoders_waiting(), 0u);
}

}  // namespace
