/*
 * Hands out a picture's rows from the top in bands, whether they come from finished planes,
 * finished RGB pixels or a decode still running. Each call of next() waits where it must, points
 * the band at the source or at a reused buffer, and moves on. Such a buffer is overwritten by
 * later calls, so a band should be used up before the next is asked for.
 */
#include "conversion/adjust/shown_rows.h"

#include <algorithm>
#include <variant>

namespace conversion {

ShownRows::ShownRows(const DecodedPicture& picture)
    : planes_(std::get_if<Yuv420Image>(&picture)), pixels_(std::get_if<RgbPixels>(&picture))
{
    if (pixels_)
        rgb_band_.resize(std::size_t{3} * static_cast<std::size_t>(pixels_->width()) * BAND_ROWS);
}

ShownRows::ShownRows(PictureInBands& bands) : planes_(&bands.picture()), bands_(&bands)
{
    if (const CanvasMapping* shown = bands.shown())
        turned_.emplace(*planes_, *shown);
}

PictureSize ShownRows::size() const
{
    if (pixels_)
        return {pixels_->width(), pixels_->height()};
    if (turned_)
        return {turned_->width(), turned_->height()};
    // Untransformed planes are shown at their own size; a mapping, handled above, may swap or crop
    // the sides.
    return {planes_->width(), planes_->height()};
}

bool ShownRows::next(ShownBand& band) noexcept
{
    const int height = size().height;
    if (next_row_ >= height)
        return false;
    band.first = next_row_;
    band.rows = std::min(BAND_ROWS, height - next_row_);
    if (pixels_) {
        const std::size_t row_bytes = std::size_t{3} * static_cast<std::size_t>(pixels_->width());
        pixels_->copy_rows(band.first, band.rows, rgb_band_.data(), row_bytes);
        band.planes[0] = rgb_band_.data();
        band.strides[0] = row_bytes;
    } else {
        if (bands_) {
            // Shown through a mapping, any band may take rows from anywhere.
            const int needed = turned_ ? planes_->height() : band.first + band.rows;
            // Without a mapping the flag stays false and each band waits for its own last row;
            // with one, a single wait covers the whole picture.
            if (!all_rows_decoded_ && !bands_->wait_for_rows(needed))
                return false;
            all_rows_decoded_ = turned_.has_value();
        }
        const Yuv420Image& source = turned_ ? turned_->rows_from(band.first) : *planes_;
        // A turned band starts at row 0 of its own image, an unturned one at its place in the
        // whole picture. Chroma has half the rows, so luma row 32 goes with chroma row 16.
        const int top = turned_ ? 0 : band.first;
        for (int plane = 0; plane < 3; ++plane) {
            band.planes[plane] = source.row(plane, plane == 0 ? top : top / 2);
            band.strides[plane] = source.stride(plane);
        }
    }
    // Reached only with a filled band, so a failed wait does not count rows as delivered.
    next_row_ += band.rows;
    return true;
}

void ShownRows::finish()
{
    if (bands_)
        bands_->finish();
}

}  // namespace conversion
