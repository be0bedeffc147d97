/*
 * Counts the processors in the process's affinity mask and reads the memory figures from
 * /proc/meminfo, falling back on sysconf for the processors and the total where these give no
 * answer. Nothing is cached, so each call sees the present state. Available memory has no fallback
 * and stays 0.
 */
#include "conversion/capacity/machine_resources.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace conversion {

namespace {

unsigned online_processors()
{
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

#ifdef __linux__
struct CpuSetFree {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// The affinity's processors; 0 where the system would not say.
unsigned affinity_processors()
{
    // A set for 1,024 processors first, larger ones where the kernel has more.
    for (std::size_t processors = 1024; processors <= (std::size_t{1} << 20); processors *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(processors));
        if (!set)
            return 0;
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set.get());
        if (::sched_getaffinity(0, size, set.get()) == 0)
            return static_cast<unsigned>(CPU_COUNT_S(size, set.get()));
        // EINVAL means the set is smaller than the kernel's own mask, so 1024 grows to 2048 and on
        // up to 1,048,576; another error would not go away with size.
        if (errno != EINVAL)
            return 0;
    }
    return 0;
}

// A line of /proc/meminfo ("MemAvailable:   19876544 kB") in bytes; 0 where
// it is missing.
std::uint64_t meminfo_bytes(const std::string& text, const std::string& key)
{
    const auto at = text.find("\n" + key + ":");
    if (at == std::string::npos)
        return 0;
    // For "MemTotal", `at` is the line break before the key, and at + 8 + 2 is just past the
    // colon; >> skips the padding spaces.
    std::istringstream line(text.substr(at + key.size() + 2, 64));
    std::uint64_t kilobytes = 0;
    line >> kilobytes;
    return line ? kilobytes * 1024 : 0;
}
#endif

}  // namespace

unsigned usable_cores()
{
#ifdef __linux__
    if (const unsigned cores = affinity_processors(); cores > 0)
        return cores;
#endif
    return online_processors();
}

MachineResources machine_resources()
{
    MachineResources machine;
    machine.cores = usable_cores();
#ifdef __linux__
    std::ifstream meminfo("/proc/meminfo");
    std::ostringstream text;
    // The line break in front lets the first line match a search for "\n" + key. If the file
    // cannot be opened, the text is that break alone and both figures come out 0.
    text << "\n" << meminfo.rdbuf();
    machine.total_memory = meminfo_bytes(text.str(), "MemTotal");
    machine.available_memory = meminfo_bytes(text.str(), "MemAvailable");
#endif
    if (machine.total_memory == 0) {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page_size = ::sysconf(_SC_PAGE_SIZE);
        if (pages > 0 && page_size > 0)
            machine.total_memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }
    return machine;
}

}  // namespace conversion
