#include "conversion/batch_step.h"

#include "conversion/conversion_error.h"
#include "conversion/convert_file.h"
#include "conversion/files/file_identity.h"
#include "conversion/files/output_file.h"

#include <algorithm>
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

// A JPEG name as far as telling two apart goes: ASCII letters in one case.
// Other names may be folded or normalised by rules that differ from one file
// system to the next (and "~" may be a FAT short name's), so such a name is
// given as empty: it may be any file, and waits for every other.
std::string name_key(const std::filesystem::path& jpeg_name)
{
    std::string key = utf8_path(jpeg_name);
    for (char& c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || c == '~')
            return {};
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

bool may_be_one_file(const std::string& a, const std::string& b)
{
    return a.empty() || b.empty() || a == b;
}

}  // namespace

// A JPEG name this step is writing: another source whose JPEG may be the same
// file waits until this one's JPEG is in place and claimed (or has failed).
class BatchStep::NameInFlight {
public:
    NameInFlight(BatchStep& step, std::string key, const std::stop_token& stop) : step_(step), key_(std::move(key))
    {
        std::unique_lock lock(step_.mutex_);
        const bool free = step_.name_released_.wait(lock, stop, [&] {
            return std::none_of(step_.names_in_flight_.begin(), step_.names_in_flight_.end(),
                                [&](const std::string& other) { return may_be_one_file(key_, other); });
        });
        if (!free)
            throw ConversionStopped();
        step_.names_in_flight_.push_back(key_);
    }
    ~NameInFlight()
    {
        {
            const std::lock_guard lock(step_.mutex_);
            auto& names = step_.names_in_flight_;
            names.erase(std::find(names.begin(), names.end(), key_));
        }
        step_.name_released_.notify_all();
    }
    NameInFlight(const NameInFlight&) = delete;
    NameInFlight& operator=(const NameInFlight&) = delete;

private:
    BatchStep& step_;
    const std::string key_;
};

BatchStep::BatchStep(std::filesystem::path output_folder, RunSettings settings)
    : output_folder_(std::move(output_folder)), settings_(settings)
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
            const NameInFlight in_flight(*this, name_key(jpeg_name), stop);
            {
                const std::lock_guard lock(mutex_);
                if (const auto earlier = claims_.earlier_source_for(output_folder_ / jpeg_name))
                    throw ConversionError(utf8_path(jpeg_name) + " was already written from " + *earlier +
                                          " in this run; not converted over it");
            }
            if (turns.begun)
                turns.begun();
            converted = convert_file(source, output_folder_, settings_.quality, stop, settings_.ultra_hdr, {},
                                     settings_.adjustments);
            const std::lock_guard lock(mutex_);
            claims_.claim(converted->jpeg, name);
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
    std::error_code error;
    const auto now = identity_at(source, error);
    if (!now)
        throw ConversionError(system_message("cannot delete", source, error));
    // Where dates, sizes and inode numbers cannot show a change (FAT and
    // exFAT, sshfs and other network mounts), the content still does.
    if (*now != converted.source || content_hash(read_source_file(source).bytes) != converted.source_content)
        throw ConversionError("changed while it was being converted; not deleted");
    std::filesystem::remove(source, error);
    if (error)
        throw ConversionError(system_message("cannot delete", source, error));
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
