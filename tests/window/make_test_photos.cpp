// Small HEIC photos for the shell tests of the real program:
//   make_test_photos PATH...
// writes a 64x48 test pattern at each PATH, with libheif's encoder.

#include <cstdio>
#include <exception>

#include "test_images.h"

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_test_photos PATH...\n");
        return 2;
    }
    try {
        for (int i = 1; i < argc; ++i)
            test_images::write_heic(argv[i], {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_test_photos: %s\n", error.what());
        return 1;
    }
    return 0;
}
