#pragma once

#include "conversion/files/output_claims.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace conversion {

// What one run writes, shared by every step of it whatever its output folders
// are called: the JPEGs it has written (OutputClaims, by what the file system
// says is the same file) and the JPEG names being written now. Folders are no
// better guide than names: "Trip/out" and "trip/out" are one folder on a
// card, so a run that writes into both must see each one's JPEGs from the
// other. Safe to use from the run's threads at once.
class RunOutputs {
public:
    // A JPEG name taken for as long as its JPEG is being written.
    class Held;

    // Takes `folder`/`jpeg_name` once no JPEG in flight may be the same file:
    // the same letters in any case in a folder that may be the same one (any
    // folder on the same device), and any name of other characters than ASCII
    // or with a "~", whose folding and normalisation differ from one file
    // system to the next (and "~" may be a FAT short name's). Waits for those
    // until they are released; throws ConversionStopped once `stop` is asked.
    [[nodiscard]] Held hold(const std::filesystem::path& folder, const std::filesystem::path& jpeg_name,
                            const std::stop_token& stop);

    // As OutputClaims.
    std::optional<std::string> earlier_source_for(const std::filesystem::path& jpeg) const;
    void claim(const std::filesystem::path& jpeg, const std::string& source_name);

private:
    struct InFlight {
        // Of the folder; none where the system could not tell it.
        std::optional<std::uint64_t> device;
        // The name as far as telling two apart goes; empty: it may be any.
        std::string key;
    };

    static bool may_be_one_file(const InFlight& a, const InFlight& b);

    mutable std::mutex mutex_;
    std::condition_variable_any released_;
    std::list<InFlight> in_flight_;
    OutputClaims claims_;
};

class RunOutputs::Held {
public:
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    friend class RunOutputs;
    Held(RunOutputs& outputs, std::list<InFlight>::iterator entry) : outputs_(outputs), entry_(entry) {}

    RunOutputs& outputs_;
    const std::list<InFlight>::iterator entry_;
};

}  // namespace conversion
