#pragma once

// A small file system of a given kind, made in an image file and mounted by
// the test (as root) the way such a disk is met in the wild: exFAT through
// exfat-fuse on a loop device (a camera card), FAT through fusefat (a USB
// stick), ext4 through the kernel, and a network mount: sshfs to an sshd
// started on 127.0.0.1 for the mount alone. Unmounted, detached and stopped
// with the object, also when the test fails.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace test_mounts {

enum class FileSystem { exfat, fat, ext4, sshfs };

inline const char* name_of(FileSystem kind)
{
    switch (kind) {
    case FileSystem::exfat:
        return "exFAT (exfat-fuse)";
    case FileSystem::fat:
        return "FAT (fusefat)";
    case FileSystem::ext4:
        return "ext4";
    case FileSystem::sshfs:
        return "sshfs";
    }
    return "?";
}

class ScratchMount {
public:
    // The mounted file system, or null with `why_not` saying what was
    // missing (root, a tool, a free loop device).
    static std::unique_ptr<ScratchMount> make(FileSystem kind, std::string& why_not);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    // The mounted file system's root folder.
    const std::filesystem::path& root() const { return mount_point_; }
    // For sshfs, the folder the server serves as the root: a change made
    // there reaches the mount as one made by another computer would. Empty
    // for the other kinds.
    const std::filesystem::path& server_side() const { return served_; }

private:
    ScratchMount() = default;
    bool mount_sshfs(std::string& why_not);
    void stop_sshd() noexcept;
    void release() noexcept;

    std::filesystem::path work_;
    std::filesystem::path mount_point_;
    std::filesystem::path served_;
    std::string loop_device_;
    // The sshd serving an sshfs mount; its process id is in this file.
    std::filesystem::path sshd_pid_file_;
    bool mounted_ = false;
};

// The folder a test works in: `otherwise` where `kind` is none, else the
// root of a fresh mount of that kind, kept alive in `mount`. Empty, with
// `why_not` naming the file system and what was missing, where no mount can
// be made.
inline std::filesystem::path folder_on(std::optional<FileSystem> kind, const std::filesystem::path& otherwise,
                                       std::unique_ptr<ScratchMount>& mount, std::string& why_not)
{
    if (!kind)
        return otherwise;
    std::string missing;
    mount = ScratchMount::make(*kind, missing);
    if (!mount) {
        why_not = std::string(name_of(*kind)) + ": " + missing;
        return {};
    }
    return mount->root();
}

}  // namespace test_mounts
