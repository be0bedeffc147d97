/*
 * Works out what a HEIF file's items are to each other from their types and references alone,
 * decoding nothing. One function walks derivation from an item down to its inputs, and one
 * collects the items whose metadata references name a given item. The photo count first gathers
 * the ids to leave out, then passes over the items, since a reference may exclude any of them.
 */
#include "conversion/heif/item_roles.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace conversion {

namespace {

bool is_image(std::uint32_t type)
{
    constexpr std::uint32_t kinds[] = {fourcc("hvc1"), fourcc("av01"), fourcc("avc1"), fourcc("vvc1"),
                                       fourcc("jpeg"), fourcc("j2k1"), fourcc("unci"), fourcc("grid"),
                                       fourcc("iden"), fourcc("iovl"), fourcc("tmap")};
    return std::find(std::begin(kinds), std::end(kinds), type) != std::end(kinds);
}

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::vector<std::uint32_t> items_of_picture(const HeifItems& items, std::uint32_t id)
{
    std::vector<std::uint32_t> found;
    if (!items.find(id))
        return found;
    found.push_back(id);
    // Breadth first; an item reached twice (or a loop) is taken once, so the
    // work is bounded by the number of items.
    std::set<std::uint32_t> seen{id};
    // `found` is both queue and result, so it grows during the loop and is read by index. Only
    // declared ids enter it, so find() is not null here. A grid 1 made of 2, 3 and 2 gives 1, 2,
    // 3.
    for (std::size_t next = 0; next < found.size(); ++next)
        for (const std::uint32_t part : items.find(found[next])->derived_from)
            if (items.find(part) && seen.insert(part).second)
                found.push_back(part);
    return found;
}

std::vector<const HeifItem*> items_describing(const HeifItems& items, std::uint32_t id)
{
    // An item can hold several such references; the set and the second pass list it once.
    std::set<std::uint32_t> describing;
    for (const auto& reference : items.references())
        if (reference.type == fourcc("cdsc") && contains(reference.to, id))
            describing.insert(reference.from);
    std::vector<const HeifItem*> found;
    for (const auto& item : items.items())
        if (describing.count(item.id))
            found.push_back(&item);
    return found;
}

int photos_in_file(const HeifItems& items, std::uint32_t primary_id)
{
    std::set<std::uint32_t> not_photos;
    for (const auto& reference : items.references()) {
        if (reference.type == fourcc("thmb") || reference.type == fourcc("auxl"))
            not_photos.insert(reference.from);
        const HeifItem* from = items.find(reference.from);
        // A "tmap" item made from other images than the primary is not left out here.
        if (from && from->type == fourcc("tmap") && reference.type == fourcc("dimg") &&
            contains(reference.to, primary_id))
            not_photos.insert(reference.from);
    }
    int photos = 0;
    for (const auto& item : items.items())
        if (is_image(item.type) && !item.hidden && !not_photos.count(item.id))
            ++photos;
    // The count is 0 when, say, the only unhidden image is itself marked a thumbnail.
    return std::max(photos, 1);
}

}  // namespace conversion
