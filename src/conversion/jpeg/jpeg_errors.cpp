#include "conversion/jpeg/jpeg_errors.h"

#include <jerror.h>

namespace conversion::jpeg {

namespace {

extern "C" void on_error_exit(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// The warnings that tell of a version or code libjpeg does not know but reads
// past safely; every other warning tells of damaged data.
bool is_harmless_warning(int code)
{
    return code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM;
}

// libjpeg reads on past damaged or missing data with a warning and fills the
// rest of the picture with grey. A photo whose original may be deleted
// afterwards must not be converted that way, so such a warning fails the
// file like an error, with libjpeg's message.
extern "C" void on_emit_message(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;  // trace messages
    ++cinfo->err->num_warnings;
    if (!is_harmless_warning(cinfo->err->msg_code))
        on_error_exit(cinfo);
}

extern "C" void on_output_message(j_common_ptr)
{}

}  // namespace

void install_error_manager(jpeg_common_struct* cinfo, ErrorManager* errors)
{
    cinfo->err = jpeg_std_error(&errors->pub);
    errors->pub.error_exit = on_error_exit;
    errors->pub.emit_message = on_emit_message;
    errors->pub.output_message = on_output_message;
}

}  // namespace conversion::jpeg
