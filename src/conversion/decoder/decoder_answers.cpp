/*
 * Makes an ImageReader out of a conversation with a decoder process. Opening hands the photo over
 * in shared memory and reads its metadata; each later decode sends one request and reads the
 * answers up to its last, when the conversation is marked idle again. Pictures are announced by
 * size, layout and a number for their memory, and are checked against the pixels the photo
 * declared before they are mapped. Bands borrow the reader's conversation, so they must go before
 * the reader does.
 */
#include "conversion/decoder/decoder_answers.h"

#include "conversion/conversion_error.h"
#include "conversion/decoder/decoder_messages.h"
#include "conversion/heif/decode_path.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace conversion::decoder {

namespace {

// A picture the decoder announced: its shared memory, mapped here.
struct AnnouncedPicture {
    PictureLayout layout;
    int width;
    int height;
    std::unique_ptr<PixelMemory> memory;
    // For yuv420_shown.
    std::optional<CanvasMapping> shown;
};

// Reads the fields in the order they stand in the message: index, layout, width, height, memory,
// and for yuv420_shown the mapping after them. Reading them in another order would take one number
// for another.
AnnouncedPicture read_picture(const Message& message, DecoderConversation& conversation, long long declared_pixels)
{
    BodyReader body(message.body);
    const std::uint32_t index = body.u32();
    const auto layout = static_cast<PictureLayout>(body.u32());
    const int width = body.i32();
    const int height = body.i32();
    const std::uint32_t memory = body.u32();
    if (index != 0 ||
        (layout != PictureLayout::yuv420 && layout != PictureLayout::rgb && layout != PictureLayout::yuv420_shown))
        conversation.refuse("the decoder handed back no picture");
    // Comes before the products below, which are worked out from these two numbers.
    check_image_size(width, height);
    std::optional<CanvasMapping> shown;
    if (layout == PictureLayout::yuv420_shown)
        shown = read_shown(body, width, height);
    // What is shown is the photo the decoder declared; the picture as
    // decoded may be larger by a crop.
    const long long shown_pixels =
        shown ? static_cast<long long>(shown->width()) * shown->height() : static_cast<long long>(width) * height;
    // For a photo declared as 4000x3000, a decoded picture of 4032x3008 passes if its mapping
    // shows 4000x3000; without a mapping its 12,128,256 pixels are over the declared 12,000,000.
    if (shown_pixels > declared_pixels)
        conversation.refuse("the decoder handed back a picture of " + std::to_string(shown_pixels) +
                            " pixels for a photo it declared of " + std::to_string(declared_pixels));
    // The size is worked out here from the checked width and height. RGB takes three bytes a pixel
    // with no padding between rows, so 4000x3000 needs 36,000,000 bytes.
    const std::size_t size = layout == PictureLayout::rgb
                                 ? static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height)
                                 : Yuv420Image::bytes_needed(width, height);
    return {layout, width, height, conversation.memory().picture(memory, size), shown};
}

// The decoder's bands: the rows it reports done are read from the shared
// memory while it goes on decoding the rest.
class ChildPictureInBands final : public PictureInBands {
public:
    ChildPictureInBands(DecoderConversation& conversation, AnnouncedPicture announced, const std::stop_token& stop)
        : conversation_(conversation), stop_(stop),
          picture_(announced.width, announced.height, std::move(announced.memory)), shown_(announced.shown),
          kill_on_stop_(stop, [this] { conversation_.kill_for_stop(); })
    {
        conversation_.set_in_bands(true);
    }
    // Covers bands given up before picture_done as well: the conversation outlives this object and
    // must not stay in band mode.
    ~ChildPictureInBands() override { conversation_.set_in_bands(false); }
    ChildPictureInBands(const ChildPictureInBands&) = delete;
    ChildPictureInBands& operator=(const ChildPictureInBands&) = delete;

    const Yuv420Image& picture() const override { return picture_; }
    // Null where the picture is decoded just as it is shown.
    const CanvasMapping* shown() const override { return shown_ ? &*shown_ : nullptr; }

    // Receives messages only until enough rows are in. With reports of 512 and then 1024, a wait
    // for 600 takes both, and a later wait for 1000 returns at once. As it may not throw, a
    // failure is kept in error_ and the answer is false; finish() throws it.
    bool wait_for_rows(int rows) noexcept override
    {
        try {
            while (rows_ < rows && !done_) {
                Message message = conversation_.receive(stop_);
                BodyReader body(message.body);
                if (message.type == MessageType::rows) {
                    const std::uint32_t index = body.u32();
                    const int reported = body.i32();
                    // The count may stand still but not fall, since the caller may already be
                    // reading the rows reported earlier, and it may not pass the picture's height.
                    if (index != 0 || reported < rows_ || reported > picture_.height())
                        conversation_.refuse("the decoder reported rows its picture does not have");
                    rows_ = reported;
                } else if (message.type == MessageType::picture_done) {
                    // The end counts only once every row has been reported, so done_ implies a
                    // complete picture.
                    if (body.u32() != 0 || rows_ != picture_.height())
                        conversation_.refuse("the decoder ended a picture it had not finished");
                    done_ = true;
                    // picture_done is the last answer to decode_in_bands; from here the
                    // conversation is free for another request.
                    conversation_.set_idle(true);
                    conversation_.set_in_bands(false);
                } else {
                    conversation_.refuse("the decoder answered out of turn");
                }
            }
            return rows_ >= rows;
        } catch (...) {
            error_ = std::current_exception();
            return false;
        }
    }

    void finish() override
    {
        // One row more than the picture has can never be reported, so this wait ends only at
        // picture_done or on a failure; its false result says nothing by itself. Without it,
        // picture_done would stay unread and be taken for the answer to the next request.
        if (!error_)
            wait_for_rows(picture_.height() + 1);
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    // Borrowed from the ChildImageReader that started the bands.
    DecoderConversation& conversation_;
    const std::stop_token stop_;
    Yuv420Image picture_;
    const std::optional<CanvasMapping> shown_;
    // Rows reported done so far, counted from the top; wait_for_rows() moves it from 0 up to the
    // picture's height.
    int rows_ = 0;
    bool done_ = false;
    // The first failure met in wait_for_rows(), held until finish() can throw it.
    std::exception_ptr error_;
    // Declared last, so it is made after the members above and destroyed before them. Its
    // destructor waits for a callback running on another thread, and where stop was already
    // requested the callback runs during construction.
    std::stop_callback<std::function<void()>> kill_on_stop_;
};

// A number the decoder sent as a metadata value.
std::uint64_t number_in(const std::vector<std::uint8_t>& value)
{
    return BodyReader(value).u64();
}

// The calls that only describe the photo answer from members filled at construction; the decode
// calls each talk to the decoder. An exchange must be read to its end before the next begins, as
// all share one conversation.
class ChildImageReader final : public ImageReader {
public:
    ChildImageReader(std::unique_ptr<DecoderConversation> conversation, std::vector<std::uint8_t> bytes,
                     const std::stop_token& stop)
        : conversation_(std::move(conversation))
    {
        LentMemory& memory = conversation_->memory();
        memory.photo_starts();
        const SharedMemory& source = memory.source(bytes.size());
        std::copy(bytes.begin(), bytes.end(), source.data());
        // Taken before the vector is emptied, because the open message carries it.
        const std::size_t size = bytes.size();
        bytes = {};
        // The way of decoding this process was told to take (benchmarks and
        // tests compare them).
        conversation_->send(MessageType::open,
                            BodyWriter().u64(size).u32(static_cast<std::uint32_t>(decode_path())).body(), source.fd());
        // The metadata has to come first: it sets declared_pixels_, which the next line passes on
        // and read_picture() holds each picture to.
        read_metadata(conversation_->receive(MessageType::metadata, stop));
        conversation_->allow_for_pixels(declared_pixels_);
        conversation_->set_idle(true);
    }

    const ImageMetadata& metadata() const override { return metadata_; }
    int top_level_images() const override { return top_level_images_; }
    std::string doubt_about_images() const override { return doubt_about_images_; }
    long long declared_pixels() const override { return declared_pixels_; }
    bool has_gain_map() const override { return has_gain_map_; }

    // The answer starts with a flag: 0 is followed by the reason there is no gain map, which goes
    // into `why_not`; anything else by the gain map itself.
    std::optional<GainMapPicture> decode_gain_map(const std::stop_token& stop, std::string& why_not) const override
    {
        conversation_->send(MessageType::decode_gain_map);
        Message answer = conversation_->receive(MessageType::gain_map, stop);
        BodyReader body(answer.body);
        if (body.u32() == 0) {
            why_not = decoder_text(body.string());
            conversation_->set_idle(true);
            return std::nullopt;
        }
        GainMapPicture gain_map = read_gain_map(body, [&](std::uint32_t memory, std::size_t size) {
            return conversation_->memory().picture(memory, size);
        });
        // Reached only once the gain map has been read and its memory mapped; an exception on the
        // way leaves this call out.
        conversation_->set_idle(true);
        return gain_map;
    }

    DecodedPicture decode(const std::stop_token& stop) const override { return whole(MessageType::decode, stop); }
    DecodedPicture decode_fallback(const std::stop_token& stop) const override
    {
        return whole(MessageType::decode_fallback, stop);
    }

    // Two answers are in order here, so the message is received without naming a type. no_bands
    // ends the request and gives null, after which the caller can ask for a whole picture. After a
    // picture the request is still open: ChildPictureInBands reads the rest and marks the
    // conversation idle.
    std::unique_ptr<PictureInBands> start_decode_in_bands(const std::stop_token& stop) const override
    {
        conversation_->send(MessageType::decode_in_bands);
        Message answer = conversation_->receive(stop);
        if (answer.type == MessageType::no_bands) {
            conversation_->set_idle(true);
            return nullptr;
        }
        if (answer.type != MessageType::picture)
            conversation_->refuse("the decoder answered out of turn");
        AnnouncedPicture announced = read_picture(answer, *conversation_, declared_pixels_);
        // read_picture() lets RGB through as well, but bands are handed out as a Yuv420Image.
        if (announced.layout != PictureLayout::yuv420 && announced.layout != PictureLayout::yuv420_shown)
            conversation_->refuse("the decoder handed back bands of a picture that has none");
        return std::make_unique<ChildPictureInBands>(*conversation_, std::move(announced), stop);
    }

private:
    // Shared by decode() and decode_fallback(), which differ only in the request. Two answers
    // follow: the announcement, then picture_done.
    DecodedPicture whole(MessageType request, const std::stop_token& stop) const
    {
        conversation_->send(request);
        Message answer = conversation_->receive(MessageType::picture, stop);
        AnnouncedPicture announced = read_picture(answer, *conversation_, declared_pixels_);
        // A whole picture comes as shown.
        if (announced.layout == PictureLayout::yuv420_shown)
            conversation_->refuse("the decoder handed back a whole picture that is still to be turned");
        // The announcement alone does not say the pixels are complete, so the picture is returned
        // only after this message.
        const Message done = conversation_->receive(MessageType::picture_done, stop);
        if (BodyReader(done.body).u32() != 0)
            conversation_->refuse("the decoder ended a picture it had not announced");
        conversation_->set_idle(true);
        if (announced.layout == PictureLayout::yuv420)
            return Yuv420Image(announced.width, announced.height, std::move(announced.memory));
        return RgbPixels(announced.width, announced.height, std::move(announced.memory));
    }

    // H.273's code points are bytes: anything else is no colour description.
    static std::optional<NclxColours> read_nclx(const std::vector<std::uint8_t>& value)
    {
        BodyReader body(value);
        const std::uint32_t primaries = body.u32();
        const std::uint32_t transfer = body.u32();
        const std::uint32_t matrix = body.u32();
        const bool full_range = body.u32() != 0;
        // A value of 255 passes and 256 does not; the photo then goes on without a colour
        // description instead of failing.
        if (primaries > 255 || transfer > 255 || matrix > 255)
            return std::nullopt;
        return NclxColours{static_cast<int>(primaries), static_cast<int>(transfer), static_cast<int>(matrix),
                           full_range};
    }

    // Reads a count and then that many pairs of key and value. Each value is taken before its key
    // is looked at, so an unknown key is passed over without losing the place. A key left out
    // keeps its member's default, and a repeated one replaces the earlier value, except left_out,
    // which adds an entry each time.
    void read_metadata(const Message& message)
    {
        BodyReader body(message.body);
        const std::uint32_t count = body.u32();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string key = body.string();
            std::vector<std::uint8_t> value = body.bytes();
            if (key == "top_level_images") {
                const std::uint64_t images = number_in(value);
                // Checked while still 64 bits wide: 3,000,000,000 would not fit the int it is cast
                // to.
                if (images < 1 || images > INT_MAX)
                    conversation_->refuse("the decoder declared " + std::to_string(images) + " images");
                top_level_images_ = static_cast<int>(images);
            } else if (key == "doubt_about_images") {
                doubt_about_images_ = decoder_text({value.begin(), value.end()});
            } else if (key == "declared_pixels") {
                // Before the photo's time and memory are derived from it.
                const std::uint64_t pixels = number_in(value);
                if (pixels > static_cast<std::uint64_t>(MAX_IMAGE_PIXELS))
                    conversation_->refuse("the decoder declared a picture of " + std::to_string(pixels) +
                                          " pixels, more than the " + std::to_string(MAX_IMAGE_PIXELS / 1000000) +
                                          "-megapixel limit");
                declared_pixels_ = static_cast<long long>(pixels);
            } else if (key == "has_gain_map") {
                has_gain_map_ = number_in(value) != 0;
            } else if (key == "exif") {
                metadata_.exif = std::move(value);
            } else if (key == "xmp") {
                metadata_.xmp = std::move(value);
            } else if (key == "icc_profile") {
                metadata_.icc_profile = std::move(value);
            } else if (key == "nclx") {
                metadata_.nclx = read_nclx(value);
            } else if (key == "left_out") {
                // This value is a body of its own, holding two strings in the order LeftOut takes
                // them.
                BodyReader left_out(value);
                std::string what = decoder_text(left_out.string());
                metadata_.left_out.push_back({std::move(what), decoder_text(left_out.string())});
            }
        }
    }

    // Its answers are the decoder's one at a time; the ImageReader's const
    // calls are requests to it all the same.
    const std::unique_ptr<DecoderConversation> conversation_;
    ImageMetadata metadata_;
    int top_level_images_ = 1;
    std::string doubt_about_images_;
    // Stays 0 if the decoder declares nothing, and read_picture() then refuses any picture with
    // pixels.
    long long declared_pixels_ = 0;
    bool has_gain_map_ = false;
};

}  // namespace

// Returns once the photo is handed over and its metadata read. If that throws, the conversation is
// destroyed along with the unfinished reader.
std::unique_ptr<ImageReader> read_through_decoder(std::unique_ptr<DecoderConversation> conversation,
                                                  std::vector<std::uint8_t> bytes, const std::stop_token& stop)
{
    return std::make_unique<ChildImageReader>(std::move(conversation), std::move(bytes), stop);
}

}  // namespace conversion::decoder
