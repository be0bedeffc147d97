// The program's decoder with faults no real photo brings on demand, for the
// tests only: a source whose bytes begin with a command makes it crash,
// allocate without end, loop, or probe its confinement, before it reads
// anything; or answer as a decoder that a crafted photo has taken over
// would, with the program's own messages.

#include "conversion/conversion_error.h"
#include "conversion/decoder/decoder_messages.h"
#include "conversion/decoder/shared_memory.h"
#include "conversion/direct/yuv420_image.h"
#include "decoder/decoder_main.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace wire = conversion::decoder;
using conversion::UniqueFd;
using wire::BodyWriter;
using wire::MessageType;

// The memory limit the program gave (--memory).
std::size_t memory_limit = 0;

// What the system said to an attempt: "allowed" where it worked.
std::string outcome(int result)
{
    return result >= 0 ? std::string("allowed") : std::strerror(errno);
}

// "PROBE <file> <unix socket> <tcp port>": tries to open a file it was not
// handed and to connect to a socket and to a port on this machine, and
// fails the photo with what the system said to each.
std::string probe(std::istringstream& arguments)
{
    std::string file, unix_path;
    int port = 0;
    arguments >> file >> unix_path >> port;

    const int opened = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string open_outcome = outcome(opened);
    if (opened >= 0)
        ::close(opened);

    std::string unix_outcome;
    if (const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); fd < 0) {
        unix_outcome = outcome(fd);
    } else {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, unix_path.c_str(), sizeof address.sun_path - 1);
        unix_outcome = outcome(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ::close(fd);
    }

    std::string tcp_outcome;
    if (const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); fd < 0) {
        tcp_outcome = outcome(fd);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        tcp_outcome = outcome(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ::close(fd);
    }
    return "open: " + open_outcome + "; unix: " + unix_outcome + "; tcp: " + tcp_outcome;
}

// A taken-over decoder's answers, in the program's own messages.
constexpr int SOCKET = wire::DECODER_SOCKET_FD;

void send(MessageType type, const BodyWriter& body = {}, int fd = -1)
{
    wire::send_message(SOCKET, type, body.body(), fd);
}

// The program's next request; the end where it has gone.
wire::Message next_request()
{
    auto message = wire::receive_message(SOCKET);
    if (!message)
        ::_exit(0);
    return std::move(*message);
}

// Waits for the program to end this process, as it does once it refused an
// answer.
[[noreturn]] void wait_for_the_end()
{
    while (wire::receive_message(SOCKET)) {
    }
    ::_exit(0);
}

// The metadata of a photo of `pixels` pixels, one image; then the program's
// first request for its picture.
void declare(unsigned long long pixels)
{
    BodyWriter body;
    body.u32(2);
    body.string("declared_pixels").bytes(BodyWriter().u64(pixels).body());
    body.string("top_level_images").bytes(BodyWriter().u64(1).body());
    send(MessageType::metadata, body);
}

struct Borrowed {
    std::uint32_t number;
    conversion::SharedMemory memory;
};

// Memory the program lends, as the decoder asks for it.
Borrowed borrow(std::size_t bytes)
{
    send(MessageType::memory_wanted, BodyWriter().u64(bytes));
    wire::Message answer = next_request();
    if (answer.type != MessageType::memory)
        ::_exit(1);
    wire::BodyReader body(answer.body);
    const std::uint32_t number = body.u32();
    const auto size = static_cast<std::size_t>(body.u64());
    return {number, conversion::SharedMemory::map_for_writing(std::move(answer.fd), size)};
}

void announce(std::uint32_t memory, int width, int height, int fd = -1)
{
    send(MessageType::picture,
         BodyWriter()
             .u32(0)
             .u32(static_cast<std::uint32_t>(wire::PictureLayout::yuv420))
             .i32(width)
             .i32(height)
             .u32(memory),
         fd);
}

void send_rows(int rows)
{
    send(MessageType::rows, BodyWriter().u32(0).i32(rows));
}

void fail(const std::string& text)
{
    send(MessageType::failed, BodyWriter().u32(0).string(text));
}

// A grey picture of 64 x 48 in bands, as a sound decoder hands it back:
// what comes where an attack did not stop this process.
[[noreturn]] void decode_grey()
{
    constexpr int WIDTH = 64, HEIGHT = 48;
    const std::size_t size = conversion::Yuv420Image::bytes_needed(WIDTH, HEIGHT);
    Borrowed picture = borrow(size);
    std::memset(picture.memory.data(), 128, size);
    announce(picture.number, WIDTH, HEIGHT);
    send_rows(HEIGHT);
    send(MessageType::picture_done, BodyWriter().u32(0));
    wait_for_the_end();
}

// An anonymous file of `size` bytes, allocated where `allocate`; unsealed.
UniqueFd memory_file(std::size_t size, unsigned flags = 0, bool allocate = true)
{
    UniqueFd fd(::memfd_create("taken-over", MFD_CLOEXEC | MFD_ALLOW_SEALING | flags));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0 ||
        (allocate && ::fallocate(fd.get(), 0, 0, static_cast<off_t>(size)) != 0))
        return UniqueFd();
    return fd;
}

// Files of memory made before the decoder's limits, which allow it none of
// its own: an attacker that found a way to one has these.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
UniqueFd huge_page;        // a huge page's size, hugetlbfs, no page taken yet
UniqueFd huge_page_thief;  // the same
UniqueFd plain_file;       // a small picture's size

// What the commands below answer once the photo is opened.
[[noreturn]] void take_over(const std::string& word, std::istringstream& arguments)
{
    constexpr int WIDTH = 64, HEIGHT = 48;
    const std::size_t picture_bytes = conversion::Yuv420Image::bytes_needed(WIDTH, HEIGHT);
    if (word == "DECLARE") {
        // Any number, and then a decode that takes as long as it lets it.
        unsigned long long pixels = 0;
        arguments >> pixels;
        declare(pixels);
        for (;;)
            ::pause();
    }
    if (word == "WIDE_MEMORY" || word == "WIDE_PICTURE") {
        // 134217728 x 1 is inside the pixel limit; its padded rows are not
        // inside any memory limit.
        constexpr int WIDE = 134217728;
        declare(WIDE);
        next_request();
        if (word == "WIDE_MEMORY")
            borrow(conversion::Yuv420Image::bytes_needed(WIDE, 1));
        announce(borrow(picture_bytes).number, WIDE, 1);
        wait_for_the_end();
    }
    declare(word == "TOO_SMALL" ? 1920 * 1080 : WIDTH * HEIGHT);
    next_request();
    if (word == "HUGETLB") {
        // A huge page of its own, sealed: then, once the program may have
        // mapped it, punched out, and the machine's free huge page taken by
        // another file, so that reading it again has no page to fault in.
        const int picture = huge_page.get();
        if (picture < 0 || ::fallocate(picture, 0, 0, HUGE_PAGE) != 0) {
            fail(std::string("no huge page: ") + std::strerror(errno));
            wait_for_the_end();
        }
        ::fcntl(picture, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
        announce(0, WIDTH, HEIGHT, picture);
        ::usleep(100'000);
        ::fallocate(picture, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, HUGE_PAGE);
        ::fallocate(huge_page_thief.get(), 0, 0, HUGE_PAGE);
        send_rows(HEIGHT);
        send(MessageType::picture_done, BodyWriter().u32(0));
        wait_for_the_end();
    }
    if (word == "UNSEALED") {
        // Memory of its own, which it may cut short at any time.
        announce(0, WIDTH, HEIGHT, plain_file.get());
        ::ftruncate(plain_file.get(), 0);
        send_rows(HEIGHT);
        send(MessageType::picture_done, BodyWriter().u32(0));
        wait_for_the_end();
    }
    if (word == "TOO_SMALL") {
        // A 1920 x 1080 picture in the 2 MB it asked for.
        announce(borrow(4096).number, 1920, 1080);
        wait_for_the_end();
    }
    if (word == "SHRINK") {
        // The program's memory, cut short (or made read-only for the next
        // photo) after the program has mapped it, and its rows then read.
        Borrowed picture = borrow(picture_bytes);
        std::memset(picture.memory.data(), 128, picture_bytes);
        announce(picture.number, WIDTH, HEIGHT);
        ::usleep(50'000);
        const std::string shrink = outcome(::ftruncate(picture.memory.fd(), 0));
        const std::string seal = outcome(::fcntl(picture.memory.fd(), F_ADD_SEALS, F_SEAL_FUTURE_WRITE));
        send_rows(HEIGHT);
        fail("shrink: " + shrink + "; seal: " + seal);
        wait_for_the_end();
    }
    if (word == "LARGER") {
        // 640 x 480 for a photo declared 64 x 48.
        announce(borrow(conversion::Yuv420Image::bytes_needed(640, 480)).number, 640, 480);
        wait_for_the_end();
    }
    if (word == "ROWS") {
        Borrowed picture = borrow(picture_bytes);
        std::memset(picture.memory.data(), 128, picture_bytes);
        announce(picture.number, WIDTH, HEIGHT);
        send_rows(1000);
        wait_for_the_end();
    }
    if (word == "OWN_MEMFDS" || word == "LENT_MEMORY") {
        // A gigabyte more than the limit in memory files, kept but not
        // mapped, so that the address space limit does not count them: of
        // its own, or lent by the program and let go of once written.
        constexpr std::size_t BLOCK = std::size_t{256} << 20;
        std::vector<UniqueFd> kept;
        for (std::size_t taken = 0; taken < memory_limit + (std::size_t{1} << 30); taken += BLOCK) {
            if (word == "OWN_MEMFDS") {
                kept.push_back(memory_file(BLOCK));
            } else {
                Borrowed block = borrow(BLOCK);
                kept.push_back(UniqueFd(::dup(block.memory.fd())));
            }
        }
        decode_grey();
    }
    wait_for_the_end();
}

void before_open(std::span<const std::uint8_t> bytes)
{
    std::istringstream command(std::string(bytes.begin(), bytes.end()));
    std::string word;
    command >> word;
    if (word == "CRASH") {
        // The default action, not a sanitizer's handler (which would
        // report the fault and abort): the process ends by the signal.
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
    } else if (word == "ALLOCATE") {
        // Address space only, untouched: the limit ends it, not the machine.
        std::vector<char*> blocks;
        for (;;)
            blocks.push_back(new char[std::size_t{256} << 20]);
    } else if (word == "LOOP") {
        for (volatile bool forever = true; forever;) {
        }
    } else if (word == "PROBE") {
        throw conversion::ConversionError(probe(command));
    } else if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos) {
        take_over(word, command);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    huge_page = memory_file(HUGE_PAGE, MFD_HUGETLB, false);
    huge_page_thief = memory_file(HUGE_PAGE, MFD_HUGETLB, false);
    plain_file = memory_file(conversion::Yuv420Image::bytes_needed(64, 48));
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--memory")
            memory_limit = std::strtoull(argv[i + 1], nullptr, 10);
    return ::decoder::decoder_main(argc, argv, before_open);
}
