/*
 * Turns the paths a user gave into a Plan. plan_run feeds them in request order to one Planner,
 * whose add takes each as a single file, a folder or, with recursive set, a whole tree. All three
 * ways end in add_photo, which gets its output folder's number from output_index, so photos and
 * folders grow together. The first path that cannot be read throws PlanRefused, and no partial
 * plan comes back. saved_to needs the finished plan, because its answer depends on how many output
 * folders there are.
 */
#include "conversion/run_plan.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "conversion/files/file_io.h"
#include "conversion/files/heic_scan.h"
#include "conversion/files/source_folder.h"

namespace conversion {

namespace fs = std::filesystem;

namespace {

class Planner {
public:
    explicit Planner(const PlanRequest& request) : request_(request), custom_(path_from_text(request.output)) {}

    void add(const std::string& text)
    {
        if (const std::optional<fs::path> folder = existing_source_folder(text)) {
            if (request_.recursive)
                add_tree(*folder);
            else
                add_folder(*folder);
            return;
        }
        const fs::path file = path_from_text(text);
        std::error_code error;
        const fs::file_status status = fs::status(file, error);
        if (!fs::exists(status)) {
            // exists is false both for a missing file and for a status that could not be read. An
            // error already set is kept as the reason; a clear one would leave the message without
            // any.
            if (!error)
                error = std::make_error_code(std::errc::no_such_file_or_directory);
            throw PlanRefused(system_message("Cannot read", file, error));
        }
        // Named by the user: converted whatever its name ends in.
        const fs::path parent = file.has_parent_path() ? file.parent_path() : fs::path(".");
        // A size that cannot be read counts as 0 and does not refuse the plan.
        const std::uintmax_t size = fs::file_size(file, error);
        add_photo(file, error ? 0 : size, output_for(parent, {}));
    }

    // Call it last: it moves the plan out, while outputs_ keeps numbers into the list that left.
    Plan take() { return std::move(plan_); }

private:
    // The output folder for the photos of `folder`, which lies at `relative`
    // in the tree given (empty for the folder given itself).
    fs::path output_for(const fs::path& folder, const fs::path& relative) const
    {
        // For the folder Trip/day1 of the tree Trip, relative is day1: same gives Trip/day1,
        // subfolder Trip/day1/JPG, and custom with "out" gives out/day1.
        switch (request_.output_mode) {
        case OutputMode::same:
            return folder;
        case OutputMode::subfolder:
            return folder / "JPG";
        case OutputMode::custom:
            break;
        }
        // custom / "" would end in a separator.
        return relative.empty() ? custom_ : custom_ / relative;
    }

    std::size_t output_index(const fs::path& output)
    {
        // One BatchStep per folder where it resolves to: "trip" and "./trip"
        // are one. ("Trip" and "trip" may be one folder too, on a card: the
        // run's steps share one record of what it writes.)
        std::error_code error;
        // The weak form also resolves a folder that does not exist yet. The key serves comparison
        // only; the plan keeps the first spelling met.
        fs::path key = fs::weakly_canonical(output, error);
        if (error)
            key = output.lexically_normal();
        // The size before the push is the new folder's position: the first gets 0, the next 1, and
        // a repeat gets its old number. PlanSteps picks its step by this number, so the list must
        // never be reordered.
        const auto [at, added] = outputs_.try_emplace(key, plan_.output_folders.size());
        if (added)
            plan_.output_folders.push_back(output);
        return at->second;
    }

    void add_photo(const fs::path& source, std::uintmax_t size, const fs::path& output, std::string name = {})
    {
        plan_.photos.push_back({source, size, output_index(output), std::move(name)});
    }

    void add_folder(const fs::path& folder)
    {
        std::vector<fs::path> files;
        try {
            files = find_heic_files(folder);
        } catch (const fs::filesystem_error& error) {
            throw PlanRefused(system_message("cannot read", error.path1(), error.code()));
        }
        // Only add_photo enters this folder in the plan, so a source folder without photos brings
        // no output folder.
        const fs::path output = output_for(folder, {});
        for (const auto& file : files) {
            std::error_code error;
            const std::uintmax_t size = fs::file_size(file, error);
            add_photo(file, error ? 0 : size, output);
        }
    }

    struct Listed {
        std::u8string relative;
        fs::path folder;
        std::vector<std::pair<std::u8string, std::uintmax_t>> photos;
    };

    void add_tree(const fs::path& root)
    {
        std::vector<Listed> listed;
        std::vector<std::pair<fs::path, std::u8string>> pending{{root, {}}};
        while (!pending.empty()) {
            // The pair is moved out before pop_back destroys it. Both parts are needed for the
            // whole listing, hence the copies in current.
            auto [folder, relative] = std::move(pending.back());
            pending.pop_back();
            Listed current{relative, folder, {}};
            std::error_code error;
            fs::directory_iterator entries(folder, error);
            for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
                const fs::directory_entry& entry = *entries;
                const std::u8string name = entry.path().filename().u8string();
                // Kept apart from error, which would end the listing: an entry whose type cannot
                // be read is still judged by its name.
                std::error_code type_error;
                // symlink_status: a link to a folder is not entered, so no
                // link can lead the walk round in a loop.
                if (entry.symlink_status(type_error).type() == fs::file_type::directory) {
                    if (!in_output_tree(entry.path(), name))
                        pending.emplace_back(entry.path(), relative.empty() ? name : relative + u8'/' + name);
                    continue;
                }
                const std::string_view bytes(reinterpret_cast<const char*>(name.data()), name.size());
                if (is_heic_name(bytes)) {
                    std::error_code size_error;
                    const std::uintmax_t size = entry.file_size(size_error);
                    current.photos.emplace_back(name, size_error ? 0 : size);
                }
            }
            // Failing to open the folder and failing midway through it both end up here.
            if (error)
                throw PlanRefused(system_message("cannot read", folder, error));
            // char8_t compares unsigned: code-point order, as the scan's.
            std::sort(current.photos.begin(), current.photos.end());
            listed.push_back(std::move(current));
        }
        // The stack yields folders in no useful order. Sorted, the root's empty string comes
        // first, and "a-b" stands before "a/b" because '-' is below '/'.
        std::sort(listed.begin(), listed.end(),
                  [](const Listed& a, const Listed& b) { return a.relative < b.relative; });
        for (const Listed& folder : listed) {
            if (folder.photos.empty())
                continue;
            const fs::path output = output_for(folder.folder, fs::path(folder.relative));
            for (const auto& [name, size] : folder.photos) {
                const std::u8string shown = folder.relative.empty() ? name : folder.relative + u8'/' + name;
                add_photo(folder.folder / fs::path(name), size, output,
                          std::string(reinterpret_cast<const char*>(shown.data()), shown.size()));
            }
        }
    }

    // The JPG folders of --subfolder and a custom output folder within the
    // tree hold this run's JPEGs (or an earlier run's), never photos to walk.
    bool in_output_tree(const fs::path& folder, const std::u8string& name) const
    {
        switch (request_.output_mode) {
        case OutputMode::same:
            return false;
        case OutputMode::subfolder:
            return name == u8"JPG";
        case OutputMode::custom:
            break;
        }
        std::error_code error;
        // Compares the folders themselves, so another spelling of the custom folder matches too.
        // The tree's root is never tested, only what lies in it.
        return fs::equivalent(folder, custom_, error) && !error;
    }

    const PlanRequest& request_;
    const fs::path custom_;
    Plan plan_;
    std::map<fs::path, std::size_t> outputs_;
};

}  // namespace

Plan plan_run(const PlanRequest& request)
{
    Planner planner(request);
    for (const std::string& text : request.paths)
        planner.add(text);
    return planner.take();
}

std::string saved_to(const PlanRequest& request, const Plan& plan)
{
    // Also keeps front() off an empty list: a plan without photos gets the wording for its mode.
    if (plan.output_folders.size() == 1)
        return utf8_path(plan.output_folders.front());
    switch (request.output_mode) {
    case OutputMode::same:
        return "each photo's folder";
    case OutputMode::subfolder:
        return "a JPG folder in each photo's folder";
    case OutputMode::custom:
        break;
    }
    return request.output;
}

}  // namespace conversion
