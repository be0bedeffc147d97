#pragma once

// libjpeg's fatal-error hook, made safe for C++: error_exit must not return,
// so it formats libjpeg's message and longjmps back to the setjmp of the
// function that called libjpeg. Each such function keeps only C objects in
// its frame, so the jump skips no C++ destructor, and turns the failure into
// an exception once it is back in C++.

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace conversion::jpeg {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Points `cinfo->err` at `errors` with the jumping error_exit. Warnings of
// damaged data (premature end, corrupt data) jump the same way; nothing is
// written to stderr (the program has no console).
void install_error_manager(jpeg_common_struct* cinfo, ErrorManager* errors);

}  // namespace conversion::jpeg
