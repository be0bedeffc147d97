#pragma once

#include "conversion/adjust/adjustments.h"
#include "conversion/direct/turned_bands.h"
#include "conversion/image_reader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace conversion {

// One band of a picture's rows as shown (turned, mirrored, cropped).
struct ShownBand {
    // The band's first row in the picture, and how many of its rows it holds.
    int first = 0;
    int rows = 0;
    // 4:2:0: Y, Cb and Cr from the band's first row, each readable for
    // ShownRows::BAND_ROWS luma rows (their chroma rows) and an even number
    // of columns, whatever `rows` is: the planes' padding, filled. RGB: the
    // interleaved rows in planes[0].
    const std::uint8_t* planes[3] = {};
    std::size_t strides[3] = {};
};

// A decoded picture's rows as shown, band by band from the top, for what
// works on them on the way to the JPEG writer: the whole picture, or one
// still decoding (each band once its rows are done). Turned 4:2:0 bands and
// RGB rows are made into a band of their own, so that no turned copy of
// the whole picture is made.
class ShownRows {
public:
    static constexpr int BAND_ROWS = TurnedBands::BAND_ROWS;

    // The picture must outlive the object.
    explicit ShownRows(const DecodedPicture& picture);
    explicit ShownRows(PictureInBands& bands);
    ShownRows(const ShownRows&) = delete;
    ShownRows& operator=(const ShownRows&) = delete;

    PictureSize size() const;
    bool yuv420() const { return planes_ != nullptr; }

    // The next band; false after the last one, or where the decode in
    // bands ended without its rows (finish() then says why). Throws nothing.
    bool next(ShownBand& band) noexcept;
    // Where the picture was decoding: waits for the decode's end and throws
    // as PictureInBands::finish() does. Nothing otherwise.
    void finish();

private:
    const Yuv420Image* planes_ = nullptr;
    const RgbPixels* pixels_ = nullptr;
    PictureInBands* bands_ = nullptr;
    std::optional<TurnedBands> turned_;
    bool all_rows_decoded_ = false;
    std::vector<std::uint8_t> rgb_band_;
    int next_row_ = 0;
};

}  // namespace conversion
