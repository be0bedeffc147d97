#include "conversion/files/output_claims.h"

#include "conversion/conversion_error.h"
#include "conversion/files/file_io.h"

namespace conversion {

namespace {

// Whether two looks at a folder entry saw the same file. The device and size
// must agree; then the same inode decides, and where FUSE gave this spelling
// of the name an inode of its own, the times of the last change to content
// and metadata must both agree. Two distinct files that agree on all of
// these (same size, written within one tick of the file system's clock) are
// taken as one: the second source is then kept unconverted, which loses
// nothing.
bool same_file(const FileIdentity& a, const FileIdentity& b)
{
    if (a.device != b.device || a.size != b.size)
        return false;
    return a.inode == b.inode || (a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns);
}

}  // namespace

std::optional<std::string> OutputClaims::earlier_source_for(const std::filesystem::path& jpeg) const
{
    std::error_code error;
    const auto standing = entry_identity_at(jpeg, error);
    if (!standing)
        return std::nullopt;
    const auto [first, last] = claims_.equal_range(standing->size);
    // The very file first: two JPEGs of one size written in one tick of the
    // clock (photos side by side) also agree on their times.
    for (auto it = first; it != last; ++it)
        if (it->second.identity.device == standing->device && it->second.identity.inode == standing->inode)
            return it->second.source_name;
    for (auto it = first; it != last; ++it) {
        const Claim& claim = it->second;
        if (same_file(*standing, claim.identity))
            return claim.source_name;
        // Asked afresh under the name it was written as, in the same way as
        // the file standing here was just asked: a file system that keeps
        // times more coarsely than it first reported them answers both alike.
        const auto now = entry_identity_at(claim.jpeg, error);
        if (now && same_file(*standing, *now))
            return claim.source_name;
    }
    return std::nullopt;
}

void OutputClaims::claim(const std::filesystem::path& jpeg, const std::string& source_name)
{
    std::error_code error;
    const auto identity = entry_identity_at(jpeg, error);
    if (!identity)
        throw ConversionError(system_message("cannot look at", jpeg, error));
    claims_.emplace(identity->size, Claim{jpeg, *identity, source_name});
}

}  // namespace conversion
