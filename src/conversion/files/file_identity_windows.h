#pragma once

// The identity of a file held by a Windows handle (see file_identity.h), for
// the Windows code that opens files itself.

#include "conversion/files/file_identity.h"

#include <windows.h>

namespace conversion {

std::optional<FileIdentity> identity_of_handle(HANDLE handle, std::error_code& error);

}  // namespace conversion
