#pragma once
// The texts of many rows in one buffer: a text is kept as its offset and length.
// Texts are only added; a text no row uses any more counts as garbage, and the owner
// copies the texts still used into a fresh store when the garbage outweighs them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornel {

class TextStore {
public:
    std::uint64_t add(std::string_view text) {
        const std::uint64_t offset = bytes_.size();
        bytes_.append(text);
        return offset;
    }
    std::string_view view(std::uint64_t offset, std::size_t length) const {
        return std::string_view(bytes_).substr(offset, length);
    }
    // A text of this length is no longer used.
    void drop(std::size_t length) { garbage_ += length; }
    // True when a fresh store of the texts still used would be much smaller.
    bool worth_compacting() const { return garbage_ > std::size_t{64} * 1024 && garbage_ > bytes_.size() / 2; }
    void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
    std::size_t garbage_ = 0;
};

}  // namespace vornel
