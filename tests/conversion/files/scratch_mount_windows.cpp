#include "scratch_mount.h"

// The file systems are made and mounted on Linux (loop devices, FUSE, an
// sshd); a Windows build of the tests runs their cases on the one folder.

namespace test_mounts {

std::unique_ptr<ScratchMount> ScratchMount::make(FileSystem, std::string& why_not)
{
    why_not = "the tests mount scratch file systems on Linux only";
    return nullptr;
}

ScratchMount::~ScratchMount() = default;

}  // namespace test_mounts
