/*
 * Turns the command line into an Options value, or into the exit status of a call that ends during
 * parsing. CLI11 is given references to the fields and to a few locals, and fills them in while
 * app.parse runs. Quality and maximum size come in as text, pass a digits-and-range check during
 * the parse, and become numbers only afterwards, through the same number_in the check used. The
 * two ways of choosing an output folder are likewise merged into one output mode at the end.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "cli/printable.h"
#include "conversion/adjust/adjustments.h"

namespace cli {

namespace {

constexpr int lowest_quality = 50;
constexpr int highest_quality = 100;

// Only decimal digits make a quality. CLI11 reads integers as C does: 0x5a
// and 0b1 pass, and 070 is 56, which no one writing a quality means.
bool is_decimal(const std::string& text)
{
    // all_of is true for an empty text, so that case is ruled out first.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number `text` gives: in range, or nothing.
std::optional<int> number_in(const std::string& text, int lowest, int highest)
{
    int number = 0;
    // from_chars stops at the first character it cannot use, so 12x would give 12, and it takes a
    // minus sign; is_decimal turns both away. Too many digits for an int come back as an error. It
    // reads base 10, so 070 is 70.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!is_decimal(text) || error != std::errc{} || number < lowest || number > highest)
        return std::nullopt;
    return number;
}

// Decimal digits only, from `lowest` to `highest`.
CLI::Validator range_check(int lowest, int highest)
{
    // CLI11 takes an empty string as a pass and any other as the error's text. The digits are
    // tested first to pick the message: with 50 to 100, 0x5a is not decimal, 101 is out of range.
    return CLI::Validator(
        [lowest, highest](const std::string& text) -> std::string {
            if (!is_decimal(text))
                return "Value " + text + " is not a whole number in decimal digits";
            if (!number_in(text, lowest, highest))
                return "Value " + text + " not in range " + std::to_string(lowest) + " to " + std::to_string(highest);
            return {};
        },
        "");
}

}  // namespace

std::variant<Options, int> parse_arguments(int argc, const char* const* argv)
{
    Options options;
    CLI::App app("Converts each PATH that is a photo, and every HEIC/HEIF photo of each PATH that\n"
                 "is a folder, into a JPEG file, one after another, printing one line per photo\n"
                 "and a summary.",
                 "heic-to-jpg-cli");
    app.set_version_flag("--version", "heic-to-jpg-cli " HEIC_TO_JPG_VERSION);
    // The table of exit statuses is the README's and the man page's, word for
    // word; a test holds the three to it.
    app.footer("By default the JPEGs go beside the photos, at quality 90, at the photos' own size and\n"
               "colours, and nothing is deleted.\n"
               "Ctrl+C, SIGTERM and SIGHUP stop the run at its next safe point.\n"
               "\n"
               "Exit status:\n"
               "  0             every photo was converted (in a dry run: listed)\n"
               "  1             at least one photo failed (the others were converted), the\n"
               "                HEIF decoder (libheif) cannot start, or standard output cannot\n"
               "                be written (the run stops there: no further photo is converted\n"
               "                or deleted)\n"
               "  2             nothing was converted: a usage error, a PATH that is neither a\n"
               "                file nor a folder or cannot be read, no photo was found, or an\n"
               "                output folder cannot be made\n"
               "  128 + signal  stopped: 130 for Ctrl+C, 143 for SIGTERM, 129 for SIGHUP");
    // The arguments are in the messages, and an argument may hold anything.
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        // printable escapes line breaks too, so the real ones are added after it.
        return printable(error.what()) + "\nRun with " + failed->get_help_ptr()->get_name() +
               " for more information.\n";
    });

    app.add_option("PATH", options.paths, "Photos (whatever their ending) and folders of .heic/.heif photos")
        ->required()
        ->type_name("");
    auto* output = app.add_option("-o,--output", options.output,
                                  "Write the JPEGs into DIR, made when missing; with --recursive, as a mirror of "
                                  "each folder's tree")
                       ->type_name("DIR");
    bool in_subfolder = false;
    auto* subfolder = app.add_flag("-s,--subfolder", in_subfolder, "Write the JPEGs into a JPG folder in each photo's folder");
    // Giving both is a usage error, so the order of the tests after the parse cannot hide one of
    // them.
    output->excludes(subfolder);
    // Kept as text, since an int would be converted by CLI11 itself: 070 would pass the check as
    // 70 and arrive as 56.
    std::string quality;
    auto* quality_option = app.add_option("-q,--quality", quality, "JPEG quality (default 90)")
                               ->type_name("50..100")
                               ->check(range_check(lowest_quality, highest_quality));
    app.add_flag("-d,--delete", options.delete_originals, "Delete each photo once its JPEG is safely written");
    app.add_flag("-r,--recursive", options.recursive,
                 "Walk each folder into its subfolders (links to folders are not followed)");
    app.add_flag("--no-hdr", options.no_hdr,
                 "Write plain JPEGs: no HDR gain map (Ultra HDR) even where the photo has one");
    std::string max_size;
    auto* max_size_option =
        app.add_option("--max-size", max_size,
                       "Make each JPEG at most N pixels on its long edge (never larger than the photo); with "
                       "--delete, a photo made smaller keeps its original")
            ->type_name("N")
            ->check(range_check(conversion::MIN_MAX_SIZE, conversion::MAX_MAX_SIZE));
    app.add_flag("--srgb", options.srgb,
                 "Convert colours to sRGB (for the web), where they are not sRGB already; with --delete, a "
                 "photo so converted keeps its original");
    app.add_flag("-n,--dry-run", options.dry_run, "Print what would be written and deleted, and do nothing");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version arrive here too, with status 0.
        const int status = app.exit(error);
        // Any status but 0 becomes the one for usage errors, so CLI11's own error numbers do not
        // reach the caller.
        return status == 0 ? 0 : usage_error_status;
    }
    // An option tests true when it was given; otherwise the default in Options stands. The
    // dereference relies on the check having passed with the same limits during the parse.
    if (*quality_option)
        options.quality = *number_in(quality, lowest_quality, highest_quality);
    if (*max_size_option)
        options.max_size = *number_in(max_size, conversion::MIN_MAX_SIZE, conversion::MAX_MAX_SIZE);
    // Asks whether --output was given, not whether its text is empty: an empty folder still
    // selects custom, which run_batch then refuses. With neither option the mode stays same.
    if (*output)
        options.output_mode = OutputMode::custom;
    else if (in_subfolder)
        options.output_mode = OutputMode::subfolder;
    return options;
}

}  // namespace cli
