#include "conversion/decoder/shared_memory.h"

#include "conversion/conversion_error.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

std::uint8_t* map(int fd, std::size_t size, int protection, int flags)
{
    if (size == 0)
        return nullptr;
    void* data = ::mmap(nullptr, size, protection, MAP_SHARED | flags, fd, 0);
    if (data == MAP_FAILED)
        throw_system_error("cannot map shared memory");
    return static_cast<std::uint8_t*>(data);
}

}  // namespace

SharedMemory SharedMemory::create(std::size_t size, Access access)
{
    UniqueFd fd(::memfd_create("heic-to-jpg", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        throw_system_error("cannot create shared memory");
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
        throw_system_error("cannot size shared memory");
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        throw_system_error("cannot seal shared memory");
    // Memory written here is used at once, and in whole: mapping every page
    // in one go costs far less than a page fault for each (in a virtual
    // machine most of all). Memory read here is mapped as it is read
    // (populate()), since a picture may take less than all of it.
    std::uint8_t* data = access == Access::write ? map(fd.get(), size, PROT_READ | PROT_WRITE, MAP_POPULATE)
                                                 : map(fd.get(), size, PROT_READ, 0);
    return SharedMemory(std::move(fd), data, size);
}

SharedMemory SharedMemory::map_for_writing(UniqueFd fd, std::size_t size)
{
    std::uint8_t* data = map(fd.get(), size, PROT_READ | PROT_WRITE, MAP_POPULATE);
    return SharedMemory(std::move(fd), data, size);
}

void SharedMemory::populate(std::size_t size) const
{
#ifdef MADV_POPULATE_READ
    // Before Linux 5.14 the pages are mapped as they are read.
    if (data_)
        ::madvise(data_, std::min(size, size_), MADV_POPULATE_READ);
#else
    (void)size;
#endif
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
