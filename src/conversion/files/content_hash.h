#pragma once

#include <cstdint>
#include <memory>
#include <span>

struct XXH3_state_s;

namespace conversion {

// A file's content in 128 bits (XXH3): enough to tell whether a file still
// holds the very bytes that were converted, on file systems whose dates,
// sizes and inode numbers cannot show a change (FAT and exFAT keep times to
// 2 seconds and have no change time; sshfs caches attributes and makes up
// inode numbers).
struct ContentHash {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

ContentHash content_hash(std::span<const std::uint8_t> bytes);

// The same hash taken piece by piece, for a file read in pieces: the pieces
// of some bytes, added in order, give content_hash of those bytes.
class ContentHasher {
public:
    ContentHasher();
    void add(std::span<const std::uint8_t> bytes);
    ContentHash result() const;

private:
    struct FreeState {
        void operator()(XXH3_state_s* state) const;
    };
    std::unique_ptr<XXH3_state_s, FreeState> state_;
};

}  // namespace conversion
