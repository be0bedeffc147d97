#pragma once

// Where the coded slices of a HEIF file's HEVC items lie, for tests and
// benchmarks that damage them the way bit rot and broken copies do.

#include "test_images.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_images {

struct CodedSlice {
    // The bytes after the slice NAL unit's two-byte header.
    std::size_t offset;
    std::size_t length;
    // Where its four-byte length lies.
    std::size_t length_field;
};

// The slices of every 'hvc1' item stored in one extent of the file, in item
// order. Throws what HeifItems::read throws for a file it cannot read.
std::vector<CodedSlice> coded_slices(const std::vector<std::uint8_t>& file);

// Each 'hvc1' item's coded picture as a decoder is handed it: the NAL units
// of its hvcC box's parameter sets, then those of its data. Throws what
// HeifItems::read throws for a file it cannot read.
std::vector<std::vector<std::vector<std::uint8_t>>> coded_pictures(const std::vector<std::uint8_t>& file);

// The one coded picture of a fixture written with write_heic(). Throws
// std::runtime_error where the file holds another number of them.
std::vector<std::vector<std::uint8_t>> coded_picture_of(const HeicFixture& fixture);

}  // namespace test_images
