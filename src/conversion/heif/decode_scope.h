#pragma once

#include <optional>
#include <stop_token>

namespace conversion {

// What a decode running inside libheif needs from the conversion that
// started it and that libheif's decoder plugin interface cannot carry:
// whether the run asked to stop.
//
// The stop request is process-wide, since no two conversions overlap.
class DecodeScope {
public:
    explicit DecodeScope(const std::stop_token& stop);
    ~DecodeScope();
    DecodeScope(const DecodeScope&) = delete;
    DecodeScope& operator=(const DecodeScope&) = delete;

    // True once the stop token of the open scope was requested.
    static bool stop_requested();

private:
    struct RequestStop {
        void operator()() const noexcept;
    };
    std::optional<std::stop_callback<RequestStop>> on_stop_;
};

}  // namespace conversion
