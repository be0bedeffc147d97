/*
 * Builds a short file name from a fixed prefix, random hex digits and the given ending.
 */
#include "conversion/files/temporary_name.h"

#include <random>

namespace conversion {

std::string temporary_name(std::string_view ending)
{
    // Each thread seeds its own generator once, so concurrent calls need no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = ".hj";
    for (int i = 0; i < 8; ++i)
        name += digits[random() % 16];
    name += ending;
    return name;
}

}  // namespace conversion
