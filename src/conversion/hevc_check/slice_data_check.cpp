/*
 * Judges one coded picture by walking its NAL units in order. Parameter sets are stored by id as
 * they come, and slice headers are read against them, so a set must precede the slices that use
 * it. The first slice segment creates the PictureWalk, which then carries its state from segment
 * to segment. Broken rules surface either as returned verdicts or as exceptions, which
 * check_slice_data() turns into verdicts.
 */
#include "conversion/hevc_check/slice_data_check.h"

#include "conversion/hevc_check/parameter_sets.h"
#include "conversion/hevc_check/rbsp.h"
#include "conversion/hevc_check/slice_data_walk.h"
#include "conversion/hevc_check/slice_header.h"

#include <memory>

namespace conversion::hevc {

namespace {

constexpr int SEQUENCE_PARAMETER_SET = 33;
constexpr int PICTURE_PARAMETER_SET = 34;

// The coded slice segments: the pictures that are not and those that are
// random access points (types 10 to 15 and 22 to 31 are reserved).
bool is_slice_segment(int type)
{
    return type <= 9 || (type >= 16 && type <= 21);
}

SliceDataVerdict walk_picture(std::span<const std::span<const std::uint8_t>> nal_units)
{
    ParameterSets sets;
    std::unique_ptr<PictureWalk> picture;
    for (const auto& nal : nal_units) {
        if (nal.size() < 2)
            continue;
        const int type = (nal[0] >> 1) & 0x3F;
        // The layer id straddles the two header bytes: its top bit is the lowest of the first
        // byte. The header 42 01 gives type 33 and layer 0.
        const int layer = ((nal[0] & 1) << 5) | (nal[1] >> 3);
        // libavcodec decodes the base layer only.
        if (layer != 0)
            continue;
        if (type == SEQUENCE_PARAMETER_SET || type == PICTURE_PARAMETER_SET) {
            const Rbsp rbsp(nal);
            // A set that cannot be read as the check reads it leaves the
            // slices that use it to libavcodec, which read it already.
            try {
                if (type == SEQUENCE_PARAMETER_SET) {
                    auto sps = read_sequence_parameter_set(rbsp.bytes());
                    sets.sequences[static_cast<std::size_t>(sps.id)] = std::move(sps);
                } else {
                    auto pps = read_picture_parameter_set(rbsp.bytes());
                    sets.pictures[static_cast<std::size_t>(pps.id)] = std::move(pps);
                }
            } catch (const SyntaxDamage& unread) {
                // Caught here because check_slice_data() would report the same exception as
                // damage. The return ends the check for the whole picture.
                return {SliceDataVerdict::Kind::not_checked, std::string("a parameter set: ") + unread.what()};
            }
            continue;
        }
        if (!is_slice_segment(type))
            continue;
        const Rbsp rbsp(nal);
        const SliceSegmentHeader header = read_slice_segment_header(rbsp.bytes(), type, sets);
        if (header.first_in_picture) {
            if (picture)
                return {SliceDataVerdict::Kind::damaged, "the HEVC data holds a second picture"};
            const auto& pps = *sets.pictures[static_cast<std::size_t>(header.pps_id)];
            picture = std::make_unique<PictureWalk>(*sets.sequences[static_cast<std::size_t>(pps.sps_id)], pps);
        } else if (!picture) {
            return {SliceDataVerdict::Kind::damaged, "the HEVC data's first slice segment does not begin its picture"};
        } else if (header.pps_id != picture->pps_id()) {
            // The walk was built from one picture parameter set and its sequence set, so a segment
            // with another id cannot be walked with it.
            return {SliceDataVerdict::Kind::damaged, "the slices of the picture differ in their parameter set"};
        }
        // The walk stores a pointer to this header, which lives only for this iteration; each call
        // sets it anew. The NAL unit's size bounds the entry points, which count removed bytes
        // too.
        picture->walk_segment(header, rbsp, nal.size());
    }
    if (!picture)
        return {SliceDataVerdict::Kind::not_checked, "the HEVC data holds no slice"};
    // A gap between segments already throws in walk_segment(), so this catches a missing tail.
    if (!picture->complete())
        return {SliceDataVerdict::Kind::damaged, "the HEVC picture's slices end before its last block"};
    return {};
}

}  // namespace

SliceDataVerdict check_slice_data(std::span<const std::span<const std::uint8_t>> nal_units)
{
    try {
        return walk_picture(nal_units);
    } catch (const SyntaxDamage& damage) {
        // The walk stops at the first exception, so the words name the first broken rule met.
        return {SliceDataVerdict::Kind::damaged,
                std::string("the HEVC slice data breaks its syntax: ") + damage.what()};
    } catch (const NotChecked& unchecked) {
        return {SliceDataVerdict::Kind::not_checked, unchecked.what()};
    }
}

}  // namespace conversion::hevc
