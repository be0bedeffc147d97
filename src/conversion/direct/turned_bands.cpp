/*
 * Turns a picture band by band: each call narrows the mapping to the band's rows and has
 * place_plane fill a buffer allocated at construction.
 */
#include "conversion/direct/turned_bands.h"

#include "conversion/direct/plane_placement.h"

#include <algorithm>

namespace conversion {

TurnedBands::TurnedBands(const Yuv420Image& planes, const CanvasMapping& shown)
    : planes_(planes), shown_(shown), band_(shown.width(), std::min(BAND_ROWS, shown.height()))
{
    // A height of 40 gives bands of 16, 16 and 8 rows; a height of 10 fits band_ alone.
    if (const int last_rows = shown.height() % BAND_ROWS; last_rows != 0 && shown.height() > BAND_ROWS)
        last_band_.emplace(shown.width(), last_rows);
}

const Yuv420Image& TurnedBands::rows_from(int first)
{
    // `first` must be a multiple of BAND_ROWS below the height, or last_band_ may be empty here.
    Yuv420Image& band = first + band_.height() <= shown_.height() ? band_ : *last_band_;
    CanvasMapping luma = shown_;
    luma.crop(0, first, shown_.width(), band.height());
    CanvasMapping chroma = shown_.chroma();
    // An odd last band of 7 luma rows takes 4 chroma rows.
    chroma.crop(0, first / 2, chroma.width(), band.plane_height(1));
    for (int plane = 0; plane < 3; ++plane)
        place_plane(planes_.row(plane, 0), static_cast<int>(planes_.stride(plane)), 0, 0, planes_.plane_width(plane),
                    planes_.plane_height(plane), plane == 0 ? luma : chroma, band.row(plane, 0), band.stride(plane));
    band.replicate_edges();
    return band;
}

}  // namespace conversion
