/*
 * Keeps one counted number per distinct sector text, looked up through a map; freed numbers are
 * reused, latest first, before the vectors grow.
 */
#include "state/sector_names.hpp"

namespace vornel {

std::uint32_t SectorNames::acquire(std::string_view sector) {
    if (const auto found = ids_.find(sector); found != ids_.end()) {
        ++uses_[found->second];
        return found->second;
    }
    std::uint32_t id = 0;
    if (!free_ids_.empty()) {
        id = free_ids_.back();
        free_ids_.pop_back();
        texts_[id] = sector;
    } else {
        id = static_cast<std::uint32_t>(texts_.size());
        texts_.emplace_back(sector);
        uses_.push_back(0);
    }
    uses_[id] = 1;
    ids_.emplace(std::string(sector), id);
    return id;
}

void SectorNames::release(std::uint32_t id) {
    if (id == kNoSector || --uses_[id] != 0) return;
    // Must come before the swap below, which empties the text that serves here as the key.
    ids_.erase(texts_[id]);
    std::string().swap(texts_[id]);
    free_ids_.push_back(id);
}

}  // namespace vornel
