#pragma once

// An owning wrapper for libswscale's context, and the one way this program
// makes one.

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "conversion/adjust/adjustments.h"

#include <memory>

namespace conversion::swscale {

struct ContextDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using Context = std::unique_ptr<SwsContext, ContextDeleter>;

// A context from `from` pixels of `in` to `to` pixels of `out`, with `flags`
// (SWS_AREA, ...). YCbCr is taken and given as JPEG has it, BT.601 at full
// range, so that nothing is clipped to video levels on the way. Throws
// ConversionError where libswscale makes none.
Context make_context(PictureSize from, AVPixelFormat in, PictureSize to, AVPixelFormat out, int flags);

}  // namespace conversion::swscale
