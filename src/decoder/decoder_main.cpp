#include "decoder/decoder_main.h"

#include "conversion/allocator_tuning.h"
#include "conversion/decoder/decoder_messages.h"
#include "conversion/heif/heif_library.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>

namespace decoder {

namespace {

void out_of_memory()
{
    // Nothing more can be allocated, not even for a message.
    ::_exit(conversion::decoder::EXIT_OUT_OF_MEMORY);
}

int usage()
{
    std::fputs("heic-to-jpg-decoder: decodes photos for heic-to-jpg and heic-to-jpg-cli; not for running by hand\n",
               stderr);
    return 2;
}

}  // namespace

int decoder_main(int argc, char** argv, conversion::decoder::BeforeOpen before_open)
{
    // Whether the decoder starts where it is put: nothing more, not even a
    // sanitizer's check at exit.
    if (argc == 2 && std::string_view(argv[1]) == "--check")
        ::_exit(0);
    if (argc != 5 || std::string_view(argv[1]) != "--parent" || std::string_view(argv[3]) != "--memory")
        return usage();
    struct stat socket_status {};
    if (::fstat(conversion::decoder::DECODER_SOCKET_FD, &socket_status) != 0 || !S_ISSOCK(socket_status.st_mode))
        return usage();

    // Ends with the program, also where the program is killed, and where it
    // was gone before this line. In a sandbox (no parent given) bubblewrap's
    // --die-with-parent does the same.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const pid_t parent = static_cast<pid_t>(std::atoll(argv[2]));
    if (parent != 0 && ::getppid() != parent)
        return 1;
    const auto memory = static_cast<rlim_t>(std::strtoull(argv[4], nullptr, 10));
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for itself.
    (void)memory;
#else
    const rlimit address_space{memory, memory};
    ::setrlimit(RLIMIT_AS, &address_space);
#endif
    // A crash is reported by the program; a core dump of it is not wanted.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // No file of its own, not even one in memory (a memfd, which the
    // address space limit would not count): its pictures lie in memory the
    // program lends it, within the photo's limit.
    const rlimit no_files{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &no_files);

    std::set_new_handler(out_of_memory);
    conversion::tune_allocator();
    try {
        const conversion::HeifLibrary heif;
        return conversion::decoder::serve_decoder(conversion::decoder::DECODER_SOCKET_FD, before_open);
    } catch (const std::bad_alloc&) {
        return conversion::decoder::EXIT_OUT_OF_MEMORY;
    } catch (const conversion::decoder::PeerGone&) {
        // The program ended (a spare decoder it never needed, say): nothing
        // to say to anyone.
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "heic-to-jpg-decoder: %s\n", error.what());
        return 1;
    }
}

}  // namespace decoder
