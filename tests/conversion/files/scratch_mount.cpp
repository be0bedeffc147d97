/*
 * Makes a throwaway file system for a test by running the system's own tools through the shell.
 * The factory checks for root and the tools, makes a work folder, then either formats and mounts
 * an image file or hands over to the sshfs path, which starts a private sshd and mounts a folder
 * it serves. Each step records what it set up in the object's fields. The destructor undoes
 * whatever those fields say exists, so a failure halfway needs no clean-up of its own. Unmounting
 * comes first, then the loop device, then sshd, and the work folder last.
 */
#include "scratch_mount.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include <unistd.h>

namespace test_mounts {

namespace {

// Runs a shell command; its standard output, trimmed, or nothing on failure.
bool run(const std::string& command, std::string* output = nullptr)
{
    // The command's error output is dropped, so a failure shows only as a false return.
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return false;
    std::string text;
    std::array<char, 256> buffer{};
    // Read to the end before closing, so that a command with much output is not cut off by a
    // closed pipe.
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        text += buffer.data();
    const int status = ::pclose(pipe);
    // Callers paste the output into later commands, as a loop device's path or a process id, so
    // the newline has to go.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (output)
        *output = text;
    return status == 0;
}

bool have_tool(const char* name)
{
    // Also takes an absolute path, as is given for sshd.
    return run(std::string("command -v ") + name);
}

// Keeps spaces and other characters special to the shell from splitting or changing the path.
std::string quoted(const std::filesystem::path& path)
{
    std::string text(1, '\'');
    text += path.string();
    text += '\'';
    return text;
}

}  // namespace

// Checks what is missing before anything is created. Once the object exists, returning null
// destroys it, and that removes the work folder and detaches a loop device already attached.
std::unique_ptr<ScratchMount> ScratchMount::make(FileSystem kind, std::string& why_not)
{
    if (::geteuid() != 0) {
        why_not = "mounting a file system needs root";
        return nullptr;
    }
    // Slots a kind does not fill stay null and are skipped in the check below.
    const char* tools[3] = {};
    switch (kind) {
    case FileSystem::sshfs:
        tools[0] = "sshfs", tools[1] = "ssh-keygen", tools[2] = "/usr/sbin/sshd";
        break;
    case FileSystem::exfat:
        tools[0] = "mkfs.exfat", tools[1] = "mount.exfat-fuse", tools[2] = "losetup";
        break;
    case FileSystem::fat:
        tools[0] = "mkfs.vfat", tools[1] = "fusefat";
        break;
    case FileSystem::ext4:
        tools[0] = "mkfs.ext4", tools[1] = "losetup";
        break;
    }
    for (const char* tool : tools)
        if (tool && !have_tool(tool)) {
            why_not = std::string(tool) + " is not installed (scripts/install-deps)";
            return nullptr;
        }
    // The kernel mounts ext4 itself; the other kinds go through FUSE.
    if (!std::filesystem::exists("/dev/fuse") && kind != FileSystem::ext4) {
        why_not = "/dev/fuse is missing";
        return nullptr;
    }

    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<ScratchMount> mount(new ScratchMount);
    std::random_device random;
    // A random suffix keeps test programs running side by side out of each other's folders.
    mount->work_ = std::filesystem::temp_directory_path() / ("scratch-mount-" + std::to_string(random()));
    mount->mount_point_ = mount->work_ / "mnt";
    std::filesystem::create_directories(mount->mount_point_);
    if (kind == FileSystem::sshfs)
        return mount->mount_sshfs(why_not) ? std::move(mount) : nullptr;
    const auto image = mount->work_ / "disk.img";
    const std::string mkfs = kind == FileSystem::exfat ? "mkfs.exfat"
                             : kind == FileSystem::fat ? "mkfs.vfat"
                                                       : "mkfs.ext4 -q -F";
    // The image is made by setting its length alone, so its 64 MB need not be written out. For
    // ext4, -F keeps mkfs from asking about a target that is not a block device.
    if (!run("truncate -s 64M " + quoted(image)) || !run(mkfs + " " + quoted(image))) {
        why_not = "cannot make the file system image";
        return nullptr;
    }
    // losetup picks a free device and prints its path, which is kept for the mount and for
    // detaching. fusefat opens the image itself, so the field stays empty for FAT.
    if (kind != FileSystem::fat && !run("losetup -f --show " + quoted(image), &mount->loop_device_)) {
        why_not = "no loop device can be attached here";
        return nullptr;
    }
    const std::string command = kind == FileSystem::exfat ? "mount.exfat-fuse " + mount->loop_device_
                                : kind == FileSystem::fat ? "fusefat -o rw+ " + quoted(image)
                                                          : "mount -t ext4 " + mount->loop_device_;
    // Output is thrown away so that a FUSE daemon staying in the background cannot hold run's pipe
    // open and keep it waiting for the end.
    mount->mounted_ = run(command + " " + quoted(mount->mount_point_) + " >/dev/null");
    if (!mount->mounted_) {
        why_not = "cannot mount: " + command;
        return nullptr;
    }
    return mount;
}

// Makes fresh keys, starts sshd on a random local port and mounts the served folder, setting
// mounted_ on success. What is left after a failure is cleared by the destructor.
bool ScratchMount::mount_sshfs(std::string& why_not)
{
    const auto ssh = work_ / "ssh";
    served_ = work_ / "served";
    std::filesystem::create_directories(ssh);
    std::filesystem::create_directories(served_);
    if (!run("ssh-keygen -q -t ed25519 -N '' -f " + quoted(ssh / "host_key")) ||
        !run("ssh-keygen -q -t ed25519 -N '' -f " + quoted(ssh / "client_key"))) {
        why_not = "ssh-keygen cannot make keys";
        return false;
    }
    // The client key just made is the only one this sshd accepts.
    std::filesystem::copy_file(ssh / "client_key.pub", ssh / "authorized_keys");
    // sshd's privilege separation wants its empty folder.
    std::filesystem::create_directories("/run/sshd");
    std::random_device random;
    sshd_pid_file_ = ssh / "sshd.pid";
    // A port may already be in use, so up to five are tried, each between 20000 and 49999: a
    // random 61234 leaves 1234 and gives 21234. The configuration is rewritten for each.
    for (int attempt = 0; attempt < 5 && !mounted_; ++attempt) {
        const std::string port = std::to_string(20000 + random() % 30000);
        {
            std::FILE* config = std::fopen((ssh / "sshd_config").c_str(), "w");
            if (!config)
                break;
            // Login is by key alone, as root. StrictModes is off because sshd would otherwise
            // refuse a key file below a folder that others can write to, as the temporary folder
            // usually is.
            std::fprintf(config,
                         "Port %s\nListenAddress 127.0.0.1\nHostKey %s\nAuthorizedKeysFile %s\nPidFile %s\n"
                         "PermitRootLogin prohibit-password\nPasswordAuthentication no\nKbdInteractiveAuthentication "
                         "no\nUsePAM no\nStrictModes no\nSubsystem sftp internal-sftp\n",
                         port.c_str(), (ssh / "host_key").c_str(), (ssh / "authorized_keys").c_str(),
                         sshd_pid_file_.c_str());
            std::fclose(config);
        }
        if (!run("/usr/sbin/sshd -f " + quoted(ssh / "sshd_config") + " -E " + quoted(ssh / "sshd.log")))
            continue;
        // sshd forks into the background; the port opens a moment later.
        for (int wait = 0; wait < 50 && !mounted_; ++wait) {
            // The mount itself serves as the test that sshd is ready, tried up to 50 times, 100 ms
            // apart. BatchMode makes ssh fail rather than wait for an answer at a prompt, and the
            // host key, new each time, is not remembered.
            mounted_ = run("sshfs -o IdentityFile=" + (ssh / "client_key").string() +
                           ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,port=" + port +
                           " root@127.0.0.1:" + quoted(served_) + " " + quoted(mount_point_));
            if (!mounted_)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // This attempt's sshd is ended before the next one starts with the same process id file.
        if (!mounted_)
            stop_sshd();
    }
    if (!mounted_)
        why_not = "cannot start sshd on 127.0.0.1 and mount it with sshfs";
    return mounted_;
}

// Does nothing for kinds without an sshd, whose path is empty. Removing the file keeps a later
// call from signalling an old process id.
void ScratchMount::stop_sshd() noexcept
{
    std::string pid;
    if (!sshd_pid_file_.empty() && run("cat " + quoted(sshd_pid_file_), &pid) && !pid.empty())
        run("kill " + pid);
    std::error_code ignored;
    std::filesystem::remove(sshd_pid_file_, ignored);
}

ScratchMount::~ScratchMount()
{
    release();
}

void ScratchMount::release() noexcept
{
    // A FUSE daemon may hold the device a moment after the unmount.
    for (int attempt = 0; mounted_ && attempt < 50; ++attempt) {
        // mounted_ stays true until an unmount succeeds, for at most 50 tries.
        mounted_ = !run("umount " + quoted(mount_point_));
        if (mounted_)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int attempt = 0; !loop_device_.empty() && attempt < 50; ++attempt) {
        if (run("losetup -d " + loop_device_))
            loop_device_.clear();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Only after the unmount, so that sshfs still has its server while it lets go.
    stop_sshd();
    std::error_code ignored;
    // With the mount still in place, removing the folder would go through it and delete the files
    // of the mounted system.
    if (!mounted_ && !work_.empty())
        std::filesystem::remove_all(work_, ignored);
}

}  // namespace test_mounts
