#include "conversion/hevc/hevc_config.h"

#include "conversion/heif/big_endian_reader.h"

namespace conversion {

HevcConfig parse_hevc_config(std::span<const std::uint8_t> payload)
{
    BigEndianReader reader(payload, "'hvcC' box");
    HevcConfig config;
    if (reader.u8() != 1)
        throw HeifStructureError("the 'hvcC' box has an unknown version");
    // Profile, tier, level and the other flags up to the chroma format.
    reader.skip(15);
    config.chroma_format = reader.u8() & 3;
    config.luma_bits = (reader.u8() & 7) + 8;
    config.chroma_bits = (reader.u8() & 7) + 8;
    reader.skip(2);  // average frame rate
    config.nal_length_size = (reader.u8() & 3) + 1;
    if (config.nal_length_size == 3)
        throw HeifStructureError("the 'hvcC' box gives NAL units a 3-byte length");
    const std::uint8_t arrays = reader.u8();
    for (std::uint8_t a = 0; a < arrays; ++a) {
        reader.u8();  // completeness and NAL unit type
        const std::uint16_t count = reader.u16();
        for (std::uint16_t n = 0; n < count; ++n)
            config.parameter_sets.push_back(reader.take(reader.u16()));
    }
    return config;
}

}  // namespace conversion
