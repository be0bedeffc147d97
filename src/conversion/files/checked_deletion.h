#pragma once

// Deleting a source once its JPEG is safe, but only the very file that was
// converted. A sync tool replaces a file by writing the new version beside it
// and renaming it over the name; such a replace may land at any moment of the
// check, and the newer version it puts in place was never converted. So the
// check and the removal must both be of the file that was checked, never of
// whatever the name leads to a moment later.
//
// What each platform's implementation provides (POSIX: checked_deletion_posix,
// Windows: checked_deletion_windows):
// - the file under `source` is opened once, and its identity (as FileIdentity
//   gives it) and its content (ContentHash of every byte, read from that open
//   file) are compared with what was recorded when it was read;
// - the removal takes away that same file or nothing: the name is removed
//   only while it still leads to the file checked, and a file that took the
//   name meanwhile is left where it stands;
// - on any doubt the file is kept under its own name, or, where a newer file
//   has taken that name meanwhile, under a free name that the message gives;
//   no file is ever left under a temporary name that the message does not
//   give;
// - the messages: "changed while it was being converted; not deleted" where
//   the file is not the one that was converted, "cannot delete '{source}':
//   {the system's words}" where the system refused;
// - the hook, where given, is called at each DeletionStep that the
//   implementation has, in order (a test's way in).

#include "conversion/files/content_hash.h"
#include "conversion/files/file_identity.h"

#include <filesystem>
#include <functional>

namespace conversion {

// The moments of a deletion at which a test may change the file system.
enum class DeletionStep {
    // The file is open; nothing of it has been checked.
    opened,
    // Its identity and content are those recorded.
    checked,
    // The name is moved aside to a temporary name in the same folder.
    moved_aside,
    // What stands under the temporary name is known; it is removed next, or
    // else put back.
    checked_aside,
    // About to put a file that is not the one converted back under its name.
    putting_back,
};

using DeletionHook = std::function<void(DeletionStep)>;

// Removes the file `source` when it is still the file read as `read_as` and
// holds bytes of hash `content`. Throws ConversionError otherwise, or when the
// system refuses, with one of the messages above.
void delete_if_unchanged(const std::filesystem::path& source, const FileIdentity& read_as, const ContentHash& content,
                         const DeletionHook& hook = {});

}  // namespace conversion
