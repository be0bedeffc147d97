/*
 * Makes libjpeg's fatal errors save their message and jump back to the caller, and silences its
 * printed messages.
 */
#include "jpeg_errors.h"

namespace conversion::jpeg {

namespace {

extern "C" void on_error_exit(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    // error_exit must not return, so jump must already be set by a setjmp whose frame is still
    // active.
    std::longjmp(errors->jump, 1);
}

extern "C" void on_output_message(j_common_ptr) {}

}  // namespace

void install_error_manager(jpeg_common_struct* cinfo, ErrorManager* errors)
{
    cinfo->err = jpeg_std_error(&errors->pub);
    errors->pub.error_exit = on_error_exit;
    errors->pub.output_message = on_output_message;
}

}  // namespace conversion::jpeg
