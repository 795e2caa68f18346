#pragma once
// The sector texts of the stored rows, each distinct text once, referred to by a small
// number. A number is counted by the rows that use it and freed with its last row, so a
// feed that renames sectors does not make the table grow without end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vornel {

inline constexpr std::uint32_t kNoSector = UINT32_MAX;

class SectorNames {
public:
    // The number of `sector` for one more row that uses it.
    std::uint32_t acquire(std::string_view sector);
    // One row less uses `id` (kNoSector is ignored).
    void release(std::uint32_t id);

    // Numbers run from 0 to id_limit() - 1; a freed number has no rows.
    std::size_t id_limit() const { return texts_.size(); }
    const std::string& text(std::uint32_t id) const { return texts_[id]; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::vector<std::string> texts_;
    std::vector<std::uint32_t> uses_;
    std::vector<std::uint32_t> free_ids_;
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
};

}  // namespace vornel
