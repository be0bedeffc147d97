#include "batch_step.h"

#include "conversion_error.h"
#include "convert_file.h"
#include "file_io.h"
#include "output_file.h"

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

}  // namespace

BatchStep::BatchStep(std::filesystem::path output_folder, RunSettings settings)
    : output_folder_(std::move(output_folder)), settings_(settings), claims_(output_folder_)
{
}

StepOutcome BatchStep::convert_one(const std::filesystem::path& source, const std::stop_token& stop)
{
    const std::string name = utf8_path(source.filename());
    try {
        if (const auto earlier = claims_.earlier_source_for(source))
            throw ConversionError(utf8_path(output_name(source)) + " was already written from " + *earlier +
                                  " in this run; not converted over it");
        convert_file(source, output_folder_, settings_.quality, stop);
        claims_.claim(source);
        if (settings_.delete_originals) {
            // The JPEG itself is on the disk already; its name in the folder
            // must be too before the only other copy goes.
            sync_folder(output_folder_);
            std::error_code delete_error;
            std::filesystem::remove(source, delete_error);
            if (delete_error)
                throw ConversionError(system_message("cannot delete", source, delete_error));
        }
        return {true, "OK  " + name};
    } catch (const ConversionStopped&) {
        throw;
    } catch (const std::exception& error) {
        return {false, "FAIL " + name + ": " + without_trailing_breaks(error.what())};
    }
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

std::string utf8_path(const std::filesystem::path& path)
{
    const auto text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace conversion
