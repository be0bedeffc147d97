#include "conversion/batch_step.h"

#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/files/checked_deletion.h"
#include "conversion/files/output_file.h"

#include <optional>
#include <string>
#include <vector>

namespace conversion {

namespace {

// Library messages sometimes end in a line break (libheif's "Extent in iloc
// box references data outside of file bounds"); a log line never does.
std::string without_trailing_breaks(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// What the line says after the name: what the JPEG goes without, and, where
// the run deletes originals, why this one was kept; then the libraries' words.
// " (XMP damaged, left out; original kept): mismatched tag at byte 412", or
// where no library found a fault, " (HDR left out: its strength is not
// recorded; original kept)".
std::string notes_on(const ConvertedFile& converted, bool deleting)
{
    std::vector<std::string> notes;
    std::vector<std::string> reasons;
    for (const LeftOut& left_out : converted.left_out) {
        notes.push_back(left_out.what);
        if (!left_out.why.empty())
            reasons.push_back(left_out.why);
    }
    if (deleting) {
        if (converted.images_in_source > 1) {
            notes.push_back("original kept: it holds " + std::to_string(converted.images_in_source) + " images");
        } else if (!converted.doubt_about_images.empty()) {
            notes.push_back("original kept: it may hold more images");
            reasons.push_back(converted.doubt_about_images);
        } else if (converted.keeps_original()) {
            notes.push_back("original kept");
        }
    }
    std::string text;
    for (const std::string& note : notes)
        text += (text.empty() ? " (" : "; ") + note;
    if (!text.empty())
        text += ")";
    for (std::size_t i = 0; i < reasons.size(); ++i)
        text += (i == 0 ? ": " : "; ") + without_trailing_breaks(reasons[i]);
    return text;
}

}  // namespace

BatchStep::BatchStep(std::filesystem::path output_folder, RunSettings settings, std::shared_ptr<RunOutputs> outputs)
    : output_folder_(std::move(output_folder)), settings_(settings), outputs_(std::move(outputs))
{}

void BatchStep::set_after_conversion_hook(std::function<void(const std::filesystem::path&)> hook)
{
    after_conversion_hook_ = std::move(hook);
}

StepOutcome BatchStep::convert_one(const std::filesystem::path& source, const std::stop_token& stop,
                                   const StepTurns& turns, const std::string& shown_name)
{
    const std::string name = shown_name.empty() ? utf8_path(source.filename()) : shown_name;
    try {
        const auto jpeg_name = output_name(source);
        std::optional<ConvertedFile> converted;
        {
            // Asked just before the conversion, with no other JPEG of this
            // name in flight: nothing of this one reaches its folder entry
            // before it is renamed onto it.
            const auto in_flight = outputs_->hold(output_folder_, jpeg_name, stop);
            if (const auto earlier = outputs_->earlier_source_for(output_folder_ / jpeg_name))
                throw ConversionError(utf8_path(jpeg_name) + " was already written from " + *earlier +
                                      " in this run; not converted over it");
            if (turns.begun)
                turns.begun();
            converted = convert_file(source, output_folder_, settings_.quality, stop, settings_.ultra_hdr, {},
                                     settings_.adjustments);
            outputs_->claim(converted->jpeg, name);
        }
        if (after_conversion_hook_)
            after_conversion_hook_(source);
        const bool deleting = settings_.delete_originals && !converted->keeps_original();
        if (deleting && turns.may_delete && !turns.may_delete())
            return {true, "OK  " + name + " (original kept)"};
        if (deleting)
            delete_source(source, *converted);
        return {true, "OK  " + name + notes_on(*converted, settings_.delete_originals)};
    } catch (const ConversionStopped&) {
        throw;
    } catch (const std::exception& error) {
        return {false, "FAIL " + name + ": " + without_trailing_breaks(error.what())};
    }
}

void BatchStep::delete_source(const std::filesystem::path& source, const ConvertedFile& converted) const
{
    // The JPEG itself is on the disk already; its name in the folder must be
    // too before the only other copy goes.
    sync_folder(output_folder_);
    // A sync tool may have put a newer version under the name meanwhile
    // (written beside it, then renamed over it): that one was never converted.
    delete_if_unchanged(source, converted.source, converted.source_content);
}

void create_output_folder(const std::filesystem::path& output_folder)
{
    std::error_code error;
    std::filesystem::create_directories(output_folder, error);
    if (error)
        throw ConversionError(system_message("Cannot create the output folder", output_folder, error));
}

std::string run_summary(int converted, int failed, const std::string& output_folder)
{
    return "Done. Converted " + std::to_string(converted) + " file(s), " + std::to_string(failed) +
           " failed.\nSaved to: " + output_folder;
}

}  // namespace conversion
