#include "conversion/heif/refused_references.h"

#include "conversion/heif/item_roles.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace conversion {

namespace {

// The item types libheif 1.15 makes images of; a thumbnail, auxiliary or
// metadata reference to any other item is one it refuses.
bool libheif_115_image(const HeifItem* item)
{
    if (!item)
        return false;
    const std::uint32_t t = item->type;
    return t == fourcc("hvc1") || t == fourcc("av01") || t == fourcc("grid") || t == fourcc("iden") ||
           t == fourcc("iovl");
}

bool has_property(const HeifItem& item, std::uint32_t type)
{
    const auto& types = item.properties.types;
    return std::find(types.begin(), types.end(), type) != types.end();
}

std::set<std::uint32_t> thumbnails(const HeifItems& items)
{
    std::set<std::uint32_t> found;
    for (const auto& reference : items.references())
        if (reference.type == fourcc("thmb"))
            found.insert(reference.from);
    return found;
}

// Whether libheif 1.15 refuses the file for this entry: a thumbnail,
// auxiliary or metadata reference must name exactly one image other than its
// own item, a thumbnail must not be of another thumbnail, and an auxiliary
// image needs its "auxC" type.
bool refused(const HeifItems& items, const std::set<std::uint32_t>& thumbnails, const ItemReference& reference)
{
    const bool thumbnail = reference.type == fourcc("thmb");
    const bool auxiliary = reference.type == fourcc("auxl");
    if (!thumbnail && !auxiliary && reference.type != fourcc("cdsc"))
        return false;
    const HeifItem* from = items.find(reference.from);
    if (!from)
        return false;
    if (reference.to.size() != 1 || reference.to[0] == reference.from)
        return true;
    if (!libheif_115_image(items.find(reference.to[0])))
        return true;
    if (thumbnail && thumbnails.count(reference.to[0]))
        return true;
    return auxiliary && libheif_115_image(from) && !has_property(*from, fourcc("auxC"));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> copy_without_refused_references(std::span<const std::uint8_t> file,
                                                                         const HeifItems& items,
                                                                         std::uint32_t primary_id)
{
    const auto parts = items_of_picture(items, primary_id);
    const std::set<std::uint32_t> photo(parts.begin(), parts.end());
    const auto thumbnail_ids = thumbnails(items);
    std::optional<std::vector<std::uint8_t>> copy;
    for (const auto& reference : items.references()) {
        if (photo.count(reference.from) || !refused(items, thumbnail_ids, reference))
            continue;
        if (reference.type_offset > file.size() || file.size() - reference.type_offset < 4)
            continue;
        if (!copy)
            copy.emplace(file.begin(), file.end());
        for (std::size_t i = 0; i < 4; ++i) {
            auto& letter = (*copy)[reference.type_offset + i];
            letter = static_cast<std::uint8_t>(std::toupper(letter));
        }
    }
    return copy;
}

}  // namespace conversion
