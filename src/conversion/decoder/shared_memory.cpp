#include "conversion/decoder/shared_memory.h"

#include "conversion/conversion_error.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace conversion {

namespace {

[[noreturn]] void throw_system_error(const char* what)
{
    throw ConversionError(std::string(what) + ": " + std::strerror(errno));
}

std::uint8_t* map(int fd, std::size_t size, int protection)
{
    if (size == 0)
        return nullptr;
    // Every page is used, and at once: mapping them all in one go costs far
    // less than a page fault for each (in a virtual machine most of all).
    void* data = ::mmap(nullptr, size, protection, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED)
        throw_system_error("cannot map shared memory");
    return static_cast<std::uint8_t*>(data);
}

}  // namespace

SharedMemory SharedMemory::create(std::size_t size)
{
    UniqueFd fd(::memfd_create("heic-to-jpg", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        throw_system_error("cannot create shared memory");
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
        throw_system_error("cannot size shared memory");
    // The size is final, so that the reading side never maps past the end.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        throw_system_error("cannot seal shared memory");
    std::uint8_t* data = map(fd.get(), size, PROT_READ | PROT_WRITE);
    return SharedMemory(std::move(fd), data, size);
}

SharedMemory SharedMemory::map_for_reading(UniqueFd fd, std::size_t size)
{
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw_system_error("cannot read the size of shared memory");
    // The other side may be hostile: a file shorter than its picture, or one
    // it may still shrink, would make reading past its end a crash.
    const int seals = ::fcntl(fd.get(), F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || status.st_size < 0 ||
        static_cast<std::size_t>(status.st_size) < size)
        throw ConversionError("the decoder handed back memory that does not hold its picture");
    std::uint8_t* data = map(fd.get(), size, PROT_READ);
    return SharedMemory(std::move(fd), data, size);
}

SharedMemory::~SharedMemory()
{
    if (data_)
        ::munmap(data_, size_);
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::move(other.fd_)), data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{}

}  // namespace conversion
