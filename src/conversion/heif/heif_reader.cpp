#include "conversion/heif/heif_reader.h"

#include "conversion/conversion_error.h"
#include "conversion/hdr/apple_gain_map.h"
#include "conversion/hdr/gain_map_sampling.h"
#include "conversion/heif/declared_canvas.h"
#include "conversion/heif/deep_rgb.h"
#include "conversion/heif/decode_path.h"
#include "conversion/heif/decode_scope.h"
#include "conversion/direct/deep_decoder.h"
#include "conversion/direct/direct_decoder.h"
#include "conversion/direct/direct_plan.h"
#include "conversion/direct/luma_decoder.h"
#include "conversion/metadata/exif_block.h"
#include "conversion/heif/heif_items.h"
#include "conversion/image_reader.h"
#include "conversion/heif/item_roles.h"
#include "conversion/heif/item_transforms.h"
#include "conversion/heif/refused_references.h"
#include "conversion/hevc/coded_pictures.h"
#include "conversion/hevc/hevc_config.h"
#include "conversion/metadata/xmp_packet.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <thread>

namespace conversion {

namespace {

// How many grid tiles libheif decodes at once (a 12 MP phone photo has 48).
// Measured on 2 cores with bench/conversion_bench --sweep-threads: 0 or 1
// took 1.56x as long as libheif's default of 4, and 2 to 8 were within noise
// of each other; with other processes busy, 4 and more kept the lead. One per
// core, at least 4, keeps every core busy without holding more tiles in
// memory than that needs.
int tile_decoding_threads()
{
    return static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
}

bool libheif_has_libde265()
{
    const heif_decoder_descriptor* decoders[8] = {};
    const int count = heif_get_decoder_descriptors(heif_compression_HEVC, decoders, 8);
    for (int i = 0; i < count; ++i)
        if (std::string_view(heif_decoder_descriptor_get_id_name(decoders[i])) == "libde265")
            return true;
    return false;
}

heif::Context new_context()
{
    heif::Context context(heif_context_alloc());
    if (!context)
        throw ConversionError("libheif could not allocate a context");
    heif_context_set_max_decoding_threads(context.get(), tile_decoding_threads());
    return context;
}

// One image through libheif as 8-bit interleaved RGB, stoppable, with
// damage told apart in libheif's own words.
RgbPixels decode_with_libheif(const heif_image_handle* handle, const std::stop_token& stop,
                              bool ignore_transformations)
{
    const DecodeScope scope(stop);
    heif::DecodingOptions options(heif_decoding_options_alloc());
    if (!options)
        throw ConversionError("libheif could not allocate decoding options");
    options->ignore_transformations = ignore_transformations ? 1 : 0;
    const bool today = decode_path() == DecodePath::libde265;
    if (today && libheif_has_libde265())
        options->decoder_id = "libde265";
    // Deeper pictures come as libheif's RGB planes at their depth and are
    // made 8-bit here, in a third less memory (see deep_rgb.h). Today's
    // path, kept as a reference, stays libheif's.
    const bool deep = !today && decodes_deep_without_alpha(handle);
    options->convert_hdr_to_8bit = deep ? 0 : 1;

    heif_image* image = nullptr;
    const heif_error error = heif_decode_image(handle, &image, heif_colorspace_RGB,
                                               deep ? heif_chroma_444 : heif_chroma_interleaved_RGB, options.get());
    heif::DecodedImage decoded(image);
    if (DecodeScope::stop_requested())
        throw ConversionStopped();
    if (error.code != heif_error_Ok && error.message)
        throw_if_damaged(error.message);
    heif::check(error);
    if (deep)
        return rgb_from_deep_planes(std::move(decoded));
    return RgbPixels(std::move(decoded));
}

// Whether the item's clean aperture, if any, is its whole picture (libheif
// writes one so without the need of a crop).
bool crops_nothing(const HeifItem& item)
{
    const auto& clap = item.properties.clap;
    if (!clap)
        return true;
    if (!item.properties.ispe)
        return false;
    const std::uint64_t width = item.properties.ispe->width;
    const std::uint64_t height = item.properties.ispe->height;
    return clap->width_d != 0 && clap->height_d != 0 && clap->width_n == width * clap->width_d &&
           clap->height_n == height * clap->height_d && clap->horizontal_offset_n == 0 && clap->vertical_offset_n == 0;
}

// Gives `picture` the sampling's size and memory for its pixels.
void sized_for(GainMapPicture& picture, const GainMapSampling& sampling)
{
    picture.width = sampling.width();
    picture.height = sampling.height();
    picture.memory =
        new_pixel_memory(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
}

// The gain map as shown from its tiles' luma: placed straight where the
// photo's turn and mirror at the gain map's scale put each tile, where that
// is what the sampling takes, else decoded onto its canvas and sampled.
void decode_gain_map_luma(DirectPlan plan, const HeifItem& primary, const HeifItems& items,
                          const GainMapSampling& sampling, const std::stop_token& stop, std::uint8_t* out)
{
    std::string why_not;
    const auto turned = shown_mapping(primary, plan.canvas_width, plan.canvas_height, why_not);
    if (turned && sampling.same_as(*turned)) {
        plan.mapping = *turned;
        decode_luma(plan, items, stop, out, static_cast<std::size_t>(sampling.width()));
        return;
    }
    const auto canvas_width = static_cast<std::size_t>(plan.canvas_width);
    const auto canvas =
        std::make_unique_for_overwrite<std::uint8_t[]>(canvas_width * static_cast<std::size_t>(plan.canvas_height));
    decode_luma(plan, items, stop, canvas.get(), canvas_width);
    sampling.fill(out, stop, [&](int x, int y) { return canvas[static_cast<std::size_t>(y) * canvas_width + x]; });
}

}  // namespace

HeifReader::HeifReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes))
{
    open_in_libheif();

    heif_image_handle* handle = nullptr;
    heif::check(heif_context_get_primary_image_handle(context_.get(), &handle));
    handle_.reset(handle);

    check_image_size(heif_image_handle_get_width(handle_.get()), heif_image_handle_get_height(handle_.get()));
    read_items();

    read_exif();
    read_xmp();
    read_icc_profile();
    read_nclx();
    if (libheif_reads_a_copy())
        read_described_metadata();
    find_gain_map();
}

void HeifReader::find_gain_map()
{
    gain_map_ = conversion::find_gain_map(items_, primary_id_, metadata_.exif);
    if (!gain_map_)
        return;
    // The JPEG is then the SDR picture alone; the original keeps the HDR.
    if (!gain_map_->why_unknown.empty())
        metadata_.left_out.push_back({gain_map_->why_unknown, gain_map_->fault});
}

std::optional<GainMapPicture> HeifReader::decode_gain_map(const std::stop_token& stop, std::string& why_not) const
{
    if (!has_gain_map()) {
        why_not = "HDR left out: its strength is not recorded";
        return std::nullopt;
    }
    const int count = heif_image_handle_get_number_of_auxiliary_images(handle_.get(), 0);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
    const int listed = heif_image_handle_get_list_of_auxiliary_image_IDs(handle_.get(), 0, ids.data(), count);
    heif::Handle gain_map;
    for (int i = 0; i < listed; ++i) {
        if (ids[i] != gain_map_->item_id)
            continue;
        heif_image_handle* handle = nullptr;
        heif::check(heif_image_handle_get_auxiliary_image_handle(handle_.get(), ids[i], &handle));
        gain_map.reset(handle);
    }
    if (!gain_map) {
        // libheif reads a copy without the references it refused.
        why_not = "HDR left out: libheif does not reach its gain map";
        return std::nullopt;
    }
    check_image_size(heif_image_handle_get_width(gain_map.get()), heif_image_handle_get_height(gain_map.get()));

    // The photo's canvas, before its transforms, and where each pixel shown
    // comes from on it.
    const HeifItem& primary = *items_.find(primary_id_);
    const int photo_width = primary.properties.ispe ? static_cast<int>(primary.properties.ispe->width) : 0;
    const int photo_height = primary.properties.ispe ? static_cast<int>(primary.properties.ispe->height) : 0;
    std::string mapping_problem;
    const auto mapping =
        photo_width > 0 && photo_height > 0 ? shown_mapping(primary, photo_width, photo_height, mapping_problem)
                                            : std::nullopt;
    if (!mapping) {
        why_not = "HDR left out: the photo's transforms cannot be applied to its gain map";
        return std::nullopt;
    }
    GainMapPicture picture;
    picture.parameters =
        gain_map_->parameters ? *gain_map_->parameters : apple_gain_map_parameters(*gain_map_->apple_headroom);
    // The photo's transforms are what counts (a Samsung gain map has none of
    // its own although the photo turns): its canvas is taken as coded.
    const HeifItem& coded = *items_.find(gain_map_->item_id);
    std::string why_no_plan;
    const auto plan = decode_path() == DecodePath::fastest
                          ? plan_tiles(items_, coded, CodedSamples::luma_8bit, why_no_plan)
                          : std::nullopt;
    bool decoded = false;
    if (plan) {
        const GainMapSampling sampling(*mapping, photo_width, photo_height, plan->canvas_width, plan->canvas_height);
        sized_for(picture, sampling);
        try {
            decode_gain_map_luma(*plan, primary, items_, sampling, stop, picture.memory->data());
            decoded = true;
        } catch (const DirectPathDeclined&) {
            // libheif decodes what the tiles do not declare.
        }
    }
    if (!decoded) {
        const RgbPixels canvas = decode_with_libheif(gain_map.get(), stop, true);
        const GainMapSampling sampling(*mapping, photo_width, photo_height, canvas.width(), canvas.height());
        sized_for(picture, sampling);
        // Green: a grey picture's value, whichever way libheif made it RGB.
        sampling.fill(picture.memory->data(), stop, [&](int x, int y) { return canvas.canvas_row(y)[3 * x + 1]; });
    }
    if (!gain_map_->parameters) {
        const auto table = apple_gain_map_table(*gain_map_->apple_headroom);
        std::uint8_t* const pixels = picture.memory->data();
        for (std::size_t i = 0; i < picture.pixels().size(); ++i)
            pixels[i] = table[pixels[i]];
    }
    return picture;
}

long long HeifReader::declared_pixels() const
{
    return static_cast<long long>(heif_image_handle_get_width(handle_.get())) *
           heif_image_handle_get_height(handle_.get());
}

int HeifReader::top_level_images() const
{
    return photos_in_file(items_, primary_id_);
}

void HeifReader::open_in_libheif()
{
    context_ = new_context();
    const heif_error refusal =
        heif_context_read_from_memory_without_copy(context_.get(), bytes_.data(), bytes_.size(), nullptr);
    if (refusal.code == heif_error_Ok)
        return;
    // The message lives in the context, which the second attempt replaces.
    const std::string message = refusal.message ? refusal.message : "unknown libheif error";
    std::optional<std::vector<std::uint8_t>> copy;
    try {
        items_ = HeifItems::read(bytes_);
        copy = copy_without_refused_references(bytes_, items_, items_.primary_id());
    } catch (const HeifStructureError&) {
        // libheif's refusal is the file's answer.
    }
    if (!copy)
        throw ConversionError(message);
    libheif_bytes_ = std::move(*copy);
    context_ = new_context();
    heif_item_id primary = 0;
    if (heif_context_read_from_memory_without_copy(context_.get(), libheif_bytes_.data(), libheif_bytes_.size(),
                                                   nullptr)
                .code != heif_error_Ok ||
        heif_context_get_primary_image_ID(context_.get(), &primary).code != heif_error_Ok ||
        primary != items_.primary_id())
        throw ConversionError(message);
}

void HeifReader::read_items()
{
    heif::check(heif_context_get_primary_image_ID(context_.get(), &primary_id_));
    try {
        // Already read where libheif reads a copy.
        if (!libheif_reads_a_copy())
            items_ = HeifItems::read(bytes_);
    } catch (const HeifStructureError& error) {
        // libheif reads some damaged structures leniently, and would then
        // size its canvas from data nobody has checked: a file whose items
        // cannot be read strictly is not decoded. (No undamaged sample is
        // refused by this; every file refused here, libheif also fails on
        // or reads only thanks to its leniency.)
        throw ConversionError(std::string("the file's item structure is damaged: ") + error.what());
    }
    check_declared_canvas(items_, primary_id_);
    check_one_picture_per_item();
}

void HeifReader::check_one_picture_per_item() const
{
    for (const std::uint32_t id : items_of_picture(items_, primary_id_)) {
        const HeifItem& item = *items_.find(id);
        if (item.type != fourcc("hvc1") || !item.properties.has_hvcc)
            continue;
        try {
            const int length_size = parse_hevc_config(item.properties.hvcc).nal_length_size;
            const int pictures = pictures_in_item(items_.item_data(item, items_.file_size()), length_size);
            if (pictures > 1)
                throw ConversionError("the file's item structure is damaged: item " + std::to_string(id) +
                                      " holds " + std::to_string(pictures) + " pictures");
        } catch (const HeifStructureError&) {
            // Data that cannot be read this far fails where it is decoded,
            // with the decoder's words.
        }
    }
}

void HeifReader::read_exif()
{
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle_.get(), "Exif", &id, 1) < 1)
        return;
    // A zero-size item must not reach heif_image_handle_get_metadata: libheif
    // 1.15 does not guard that case.
    const std::size_t size = heif_image_handle_get_metadata_size(handle_.get(), id);
    if (size == 0)
        return;
    std::vector<std::uint8_t> item(size);
    heif::check(heif_image_handle_get_metadata(handle_.get(), id, item.data()));
    set_exif(item);
}

void HeifReader::set_exif(std::span<const std::uint8_t> item)
{
    metadata_.exif = tiff_from_heif_exif_item(item);
    // libheif hands out the pixels with the file's own rotation, mirroring and
    // crop applied: in a HEIF file those say how the photo looks, and the Exif
    // Orientation tag is informative only. A JPEG viewer obeys the tag, so
    // carried over as it is the photo would be turned a second time.
    reset_orientation(metadata_.exif);
}

void HeifReader::set_xmp(std::vector<std::uint8_t> item)
{
    xmp_found_ = true;
    std::vector<std::uint8_t> packet = xmp_packet_from_heif_item(std::move(item));
    // A tiff:Orientation there turns the picture in XMP-reading viewers
    // just as the Exif tag does (see set_exif).
    const XmpReading reading = reset_xmp_orientation(packet);
    if (!reading.damage.empty()) {
        // Readers would refuse or misread it; the original keeps it.
        metadata_.left_out.push_back({"XMP damaged, left out", reading.damage});
        return;
    }
    metadata_.xmp = std::move(packet);
}

void HeifReader::read_xmp()
{
    // XMP is a "mime" item of the RDF/XML content type; other mime items
    // (IPTC, for one) are no XMP.
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle_.get(), "mime");
    if (count < 1)
        return;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle_.get(), "mime", ids.data(), count);
    for (int i = 0; i < listed; ++i) {
        const char* type = heif_image_handle_get_metadata_content_type(handle_.get(), ids[i]);
        if (!type || std::string_view(type) != "application/rdf+xml")
            continue;
        const std::size_t size = heif_image_handle_get_metadata_size(handle_.get(), ids[i]);
        if (size == 0)
            continue;
        std::vector<std::uint8_t> packet(size);
        heif::check(heif_image_handle_get_metadata(handle_.get(), ids[i], packet.data()));
        set_xmp(std::move(packet));
        return;
    }
}

void HeifReader::read_described_metadata()
{
    // More than any metadata a JPEG can carry, which check_metadata_fits
    // then refuses with the actual size.
    constexpr std::size_t MAX_METADATA_ITEM = std::size_t{16} << 20;
    for (const HeifItem* item : items_describing(items_, primary_id_)) {
        const bool exif = item->type == fourcc("Exif") && metadata_.exif.empty();
        const bool xmp =
            item->type == fourcc("mime") && item->content_type == "application/rdf+xml" && !xmp_found_;
        if (!exif && !xmp)
            continue;
        std::vector<std::uint8_t> data;
        try {
            data = items_.item_data(*item, MAX_METADATA_ITEM);
        } catch (const HeifStructureError& error) {
            throw ConversionError(std::string("the photo's ") + (exif ? "Exif" : "XMP") +
                                  " metadata cannot be read: " + error.what());
        }
        if (data.empty())
            continue;
        if (exif)
            set_exif(data);
        else
            set_xmp(std::move(data));
    }
}

void HeifReader::read_icc_profile()
{
    const auto type = heif_image_handle_get_color_profile_type(handle_.get());
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC)
        return;
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle_.get());
    if (size == 0)
        return;
    std::vector<std::uint8_t> profile(size);
    heif::check(heif_image_handle_get_raw_color_profile(handle_.get(), profile.data()));
    metadata_.icc_profile = std::move(profile);
}

void HeifReader::read_nclx()
{
    if (!metadata_.icc_profile.empty())
        return;
    heif_color_profile_nclx* raw = nullptr;
    const heif_error error = heif_image_handle_get_nclx_color_profile(handle_.get(), &raw);
    const heif::Nclx nclx(raw);
    if (error.code != heif_error_Ok || !nclx)
        return;
    metadata_.nclx =
        NclxColours{static_cast<int>(nclx->color_primaries), static_cast<int>(nclx->transfer_characteristics),
                    static_cast<int>(nclx->matrix_coefficients), nclx->full_range_flag != 0};
}

DecodedPicture HeifReader::decode(const std::stop_token& stop) const
{
    std::string why_not;
    if (auto planes = decode_yuv420(stop, why_not))
        return std::move(*planes);
    return decode_rgb(stop);
}

std::unique_ptr<PictureInBands> HeifReader::start_decode_in_bands(const std::stop_token& stop) const
{
    if (decode_path() != DecodePath::fastest)
        return nullptr;
    std::string why_not;
    auto plan = plan_direct_path(items_, primary_id_, handle_.get(), why_not);
    if (!plan)
        return nullptr;
    return start_direct_decode(std::move(*plan), items_, stop);
}

bool HeifReader::turns_without_crop() const
{
    const HeifItem* item = items_.find(primary_id_);
    return item && !item->properties.clap && (item->properties.rotation != 0 || item->properties.mirror_axis);
}

RgbPixels HeifReader::decode_rgb(const std::stop_token& stop) const
{
    // libheif 1.15 turns the whole decoded picture into a second copy, in
    // one pass no stop request can cut short: 60% of the time of the 200 MP
    // sample, and 600 MB. The JPEG writer reads the turned rows straight from
    // the canvas instead. Today's path, kept as a reference, stays libheif's.
    if (decode_path() == DecodePath::libde265 || !turns_without_crop())
        return decode_rgb_canvas(stop, false);
    std::optional<RgbPixels> decoded;
    try {
        decoded = decode_rgb_canvas(stop, true);
    } catch (const ConversionStopped&) {
        throw;
    } catch (const DamagedImageData&) {
        throw;
    } catch (const ConversionError&) {
        // libheif 1.15 cannot convert some unturned canvases it converts once
        // turned (an alpha picture turned a quarter, for one).
        return decode_rgb_canvas(stop, false);
    }
    RgbPixels& canvas = *decoded;
    std::string why_not;
    const auto mapping = shown_mapping(*items_.find(primary_id_), canvas.width(), canvas.height(), why_not);
    if (!mapping || mapping->width() != heif_image_handle_get_width(handle_.get()) ||
        mapping->height() != heif_image_handle_get_height(handle_.get())) {
        // Not as libheif sees the picture: libheif turns it.
        decoded.reset();
        return decode_rgb_canvas(stop, false);
    }
    canvas.show_through(*mapping);
    return std::move(canvas);
}

RgbPixels HeifReader::decode_rgb_canvas(const std::stop_token& stop, bool ignore_transformations) const
{
    // A deeper single picture (a camera's 10-bit photo) is decoded and made
    // 8-bit here, in a third of the memory libheif takes for it. Today's
    // path, kept as a reference, stays libheif's.
    const HeifItem& primary = *items_.find(primary_id_);
    const bool as_coded = ignore_transformations || (primary.properties.rotation == 0 &&
                                                     !primary.properties.mirror_axis && crops_nothing(primary));
    if (as_coded && decode_path() != DecodePath::libde265 && decodes_deep_without_alpha(handle_.get())) {
        heif_color_profile_nclx* raw_colours = nullptr;
        const heif_error described = heif_image_handle_get_nclx_color_profile(handle_.get(), &raw_colours);
        const heif::Nclx colours(raw_colours);
        std::string why_not;
        if (described.code == heif_error_Ok && colours) {
            if (auto rgb = decode_deep_picture(primary, items_, *colours, stop, why_not))
                return std::move(*rgb);
        }
    }
    return decode_with_libheif(handle_.get(), stop, ignore_transformations);
}

std::optional<Yuv420Image> HeifReader::decode_yuv420(const std::stop_token& stop, std::string& why_not) const
{
    if (decode_path() != DecodePath::fastest) {
        why_not = "the general path was chosen";
        return std::nullopt;
    }
    const auto plan = plan_direct_path(items_, primary_id_, handle_.get(), why_not);
    if (!plan)
        return std::nullopt;
    try {
        return decode_direct_path(*plan, items_, stop);
    } catch (const ConversionStopped&) {
        throw;
    } catch (const DamagedImageData&) {
        // libheif would hand the same data to the same decoder, slowly.
        throw;
    } catch (const DirectPathDeclined& declined) {
        why_not = declined.what();
    } catch (const ConversionError& error) {
        // libheif may still decode what libavcodec refused, or says why not.
        why_not = error.what();
    }
    return std::nullopt;
}

bool looks_like_heif(std::span<const std::uint8_t> bytes)
{
    // libheif answers "maybe" below 12 bytes; no HEIF file is that short.
    if (bytes.size() < 12)
        return false;
    const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), 64));
    return heif_check_filetype(bytes.data(), length) != heif_filetype_no;
}

}  // namespace conversion
