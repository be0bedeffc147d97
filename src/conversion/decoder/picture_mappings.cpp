#include "conversion/decoder/picture_mappings.h"

#include "conversion/conversion_error.h"
#include "conversion/decoder/decoder_messages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace conversion::decoder {

namespace {

// A picture in a mapping that is shared with the mappings kept here.
class MappedPicture final : public PixelMemory {
public:
    MappedPicture(std::shared_ptr<SharedMemory> memory, std::size_t size) : memory_(std::move(memory)), size_(size) {}
    std::uint8_t* data() const override { return memory_->data(); }
    std::size_t size() const override { return size_; }

private:
    std::shared_ptr<SharedMemory> memory_;
    std::size_t size_;
};

}  // namespace

std::unique_ptr<PixelMemory> PictureMappings::map(UniqueFd fd, std::size_t size)
{
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw ConversionError(std::string("cannot read the size of shared memory: ") + std::strerror(errno));
    // The same file as one mapped before (its mapping keeps the file, so its
    // inode is not another's): its seals and size were checked then, and
    // neither can be undone.
    for (Mapping& mapping : mappings_)
        if (mapping.device == status.st_dev && mapping.inode == status.st_ino && mapping.memory->size() >= size &&
            mapping.memory.use_count() == 1) {
            mapping.used_by_last_photo = true;
            return std::make_unique<MappedPicture>(mapping.memory, size);
        }
    std::erase_if(mappings_, [&](const Mapping& mapping) {
        return mapping.device == status.st_dev && mapping.inode == status.st_ino;
    });
    // Never more than the picture and a granule: the file's size is the
    // decoder's word.
    const auto file_size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    const std::size_t mapped = std::max(size, std::min(file_size, whole_granules(size)));
    auto memory = std::make_shared<SharedMemory>(SharedMemory::map_for_reading(std::move(fd), mapped));
    mappings_.push_back({status.st_dev, status.st_ino, memory, true});
    return std::make_unique<MappedPicture>(std::move(memory), size);
}

bool PictureMappings::photo_starts()
{
    const bool all_gone = std::all_of(mappings_.begin(), mappings_.end(),
                                      [](const Mapping& mapping) { return mapping.memory.use_count() == 1; });
    if (!all_gone) {
        mappings_.clear();
        return false;
    }
    // What the last photo did not use, the decoder has most likely let go
    // of; and no more than the bound stays, the newest first.
    std::erase_if(mappings_, [](const Mapping& mapping) { return !mapping.used_by_last_photo; });
    std::size_t kept = 0;
    for (auto it = mappings_.rbegin(); it != mappings_.rend(); ++it) {
        kept += it->memory->size();
        if (kept > kept_bytes_) {
            mappings_.erase(mappings_.begin(), it.base());
            break;
        }
    }
    for (Mapping& mapping : mappings_)
        mapping.used_by_last_photo = false;
    return true;
}

}  // namespace conversion::decoder
