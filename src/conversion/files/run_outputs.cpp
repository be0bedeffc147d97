#include "conversion/files/run_outputs.h"

#include "conversion/conversion_error.h"
#include "conversion/files/file_identity.h"
#include "conversion/files/file_io.h"

#include <algorithm>

namespace conversion {

namespace {

// A JPEG name as far as telling two apart goes: ASCII letters in one case;
// empty for a name that may be any file.
std::string name_key(const std::filesystem::path& jpeg_name)
{
    std::string key = utf8_path(jpeg_name);
    for (char& c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || c == '~')
            return {};
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

}  // namespace

bool RunOutputs::may_be_one_file(const InFlight& a, const InFlight& b)
{
    // Two folders of one device may be one folder under two spellings; and
    // FUSE gives each spelling an inode number of its own, so that no number
    // can tell them apart.
    const bool may_be_one_folder = !a.device || !b.device || *a.device == *b.device;
    return may_be_one_folder && (a.key.empty() || b.key.empty() || a.key == b.key);
}

RunOutputs::Held RunOutputs::hold(const std::filesystem::path& folder, const std::filesystem::path& jpeg_name,
                                  const std::stop_token& stop)
{
    std::error_code error;
    const auto folder_identity = identity_at(folder.empty() ? std::filesystem::path(".") : folder, error);
    InFlight wanted{folder_identity ? std::optional(folder_identity->device) : std::nullopt, name_key(jpeg_name)};

    std::unique_lock lock(mutex_);
    const bool free = released_.wait(lock, stop, [&] {
        return std::none_of(in_flight_.begin(), in_flight_.end(),
                            [&](const InFlight& other) { return may_be_one_file(wanted, other); });
    });
    if (!free)
        throw ConversionStopped();
    in_flight_.push_back(std::move(wanted));
    return Held(*this, std::prev(in_flight_.end()));
}

RunOutputs::Held::~Held()
{
    {
        const std::lock_guard lock(outputs_.mutex_);
        outputs_.in_flight_.erase(entry_);
    }
    outputs_.released_.notify_all();
}

std::optional<std::string> RunOutputs::earlier_source_for(const std::filesystem::path& jpeg) const
{
    const std::lock_guard lock(mutex_);
    return claims_.earlier_source_for(jpeg);
}

void RunOutputs::claim(const std::filesystem::path& jpeg, const std::string& source_name)
{
    const std::lock_guard lock(mutex_);
    claims_.claim(jpeg, source_name);
}

}  // namespace conversion
