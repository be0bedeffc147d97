// The program's decoder with faults no real photo brings on demand, for the
// tests only: a source whose bytes begin with a command makes it crash,
// allocate without end, loop, or probe its confinement, before it reads
// anything.

#include "conversion/conversion_error.h"
#include "decoder/decoder_main.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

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
    }
}

}  // namespace

int main(int argc, char** argv)
{
    return decoder::decoder_main(argc, argv, before_open);
}
