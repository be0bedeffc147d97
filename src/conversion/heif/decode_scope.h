#pragma once

#include <optional>
#include <stop_token>

namespace conversion {

// What a decode running inside libheif needs from the conversion that
// started it and that libheif's decoder plugin interface cannot carry:
// whether the run asked to stop, and how many threads one picture may use.
//
// The stop request is process-wide, since no two conversions overlap. The
// thread count belongs to the thread that opens the scope: libheif decodes a
// single image on the caller's thread, and a grid's tiles on threads of its
// own, where each tile keeps to one thread as the tiles already run in
// parallel.
class DecodeScope {
public:
    DecodeScope(const std::stop_token& stop, int threads_per_picture);
    ~DecodeScope();
    DecodeScope(const DecodeScope&) = delete;
    DecodeScope& operator=(const DecodeScope&) = delete;

    // True once the stop token of the open scope was requested.
    static bool stop_requested();
    // The threads a decoder on the calling thread may use for one picture: 1
    // outside a scope and on other threads.
    static int threads_per_picture();

private:
    struct RequestStop {
        void operator()() const noexcept;
    };
    std::optional<std::stop_callback<RequestStop>> on_stop_;
    int previous_threads_;
};

}  // namespace conversion
