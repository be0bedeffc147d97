#pragma once

#include "conversion/heif/decode_path.h"

// Takes `path` for the process while it lives, then the one before.
class DecodePathScope {
public:
    explicit DecodePathScope(conversion::DecodePath path) : previous_(conversion::decode_path())
    {
        conversion::set_decode_path(path);
    }
    ~DecodePathScope() { conversion::set_decode_path(previous_); }
    DecodePathScope(const DecodePathScope&) = delete;
    DecodePathScope& operator=(const DecodePathScope&) = delete;

private:
    conversion::DecodePath previous_;
};
