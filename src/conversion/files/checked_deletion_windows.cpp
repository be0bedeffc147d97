// Windows' deletion for now: the source checked and removed by name, so that
// a replace that lands between the check and the removal is not caught.
//
// What Windows' own is to do: open the source once with DELETE access
// and no FILE_SHARE_DELETE, so that no other program can rename over it or
// remove it while it is open; check its identity and content from that
// handle (as FileIdentity and ContentHash give them); and remove that very
// file through the handle (SetFileInformationByHandle with
// FileDispositionInfo), never by name. A file that cannot be opened so (held
// open by another program without delete sharing) is kept, with the
// system's words.

#include "conversion/files/checked_deletion.h"

#include "conversion/conversion_error.h"
#include "conversion/files/file_io.h"

namespace conversion {

void delete_if_unchanged(const std::filesystem::path& source, const FileIdentity& read_as, const ContentHash& content,
                         const DeletionHook&)
{
    std::error_code error;
    const auto now = identity_at(source, error);
    if (!now)
        throw ConversionError(system_message("cannot delete", source, error));
    if (*now != read_as || content_hash(read_source_file(source).bytes) != content)
        throw ConversionError("changed while it was being converted; not deleted");
    std::filesystem::remove(source, error);
    if (error)
        throw ConversionError(system_message("cannot delete", source, error));
}

}  // namespace conversion
