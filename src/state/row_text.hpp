#pragma once
// The text of a row (a symbol, a name, a sector): up to 31 bytes are held in the
// record itself, longer texts on the heap. Decoding a market makes one row per symbol
// and most of their texts are short, so most rows cost no allocation at all (a
// std::string holds only 15 bytes in place, fewer than most company names).
#include <compare>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vornel {

class RowText {
public:
    static constexpr std::size_t kInlineCapacity = 31;

    RowText() noexcept { set_inline_size(0); }
    // Implicit, as from std::string: a row's texts are written from any text.
    RowText(std::string_view text) { construct(text); }
    RowText(const char* text) : RowText(std::string_view(text)) {}
    RowText(const std::string& text) : RowText(std::string_view(text)) {}
    RowText(const RowText& other) { construct(other.view()); }
    RowText(RowText&& other) noexcept { take(other); }
    ~RowText() { release(); }

    RowText& operator=(const RowText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    RowText& operator=(RowText&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    RowText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    RowText& operator=(const char* text) { return *this = std::string_view(text); }
    RowText& operator=(const std::string& text) { return *this = std::string_view(text); }

    // Replaces the text, keeping the room of a longer one held before. (`text` may lie
    // in this very text.)
    void assign(std::string_view text) {
        if (!on_heap() && text.size() <= kInlineCapacity) {
            if (!text.empty()) std::memmove(bytes_.chars, text.data(), text.size());
            set_inline_size(text.size());
        } else {
            assign_long(text);
        }
    }

    const char* data() const noexcept { return on_heap() ? heap().data : bytes_.chars; }
    std::size_t size() const noexcept { return on_heap() ? heap().size : kInlineCapacity - bytes_.chars[kTag]; }
    bool empty() const noexcept { return size() == 0; }
    const char* c_str() const noexcept { return data(); }  // always followed by a NUL
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    std::string_view view() const noexcept { return {data(), size()}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }

    friend bool operator==(const RowText& a, const RowText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const RowText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const RowText& a, const char* b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator==(const RowText& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
    friend std::strong_ordering operator<=>(const RowText& a, const RowText& b) noexcept { return a.view() <=> b.view(); }
    friend std::strong_ordering operator<=>(const RowText& a, std::string_view b) noexcept { return a.view() <=> b; }

private:
    // The last byte tells the two forms apart: in place, the room left (so a text of
    // 31 bytes ends in the NUL that byte then is); on the heap, kOnHeap.
    static constexpr std::size_t kTag = kInlineCapacity;
    static constexpr char kOnHeap = static_cast<char>(0x80);

    struct Heap {
        char* data;
        std::size_t size;
        std::size_t capacity;  // bytes of text the allocation holds, its NUL not counted
    };
    struct Bytes {
        alignas(Heap) char chars[kInlineCapacity + 1];
    };
    static_assert(sizeof(Heap) < kTag);

    bool on_heap() const noexcept { return bytes_.chars[kTag] == kOnHeap; }
    Heap heap() const noexcept {
        Heap h;
        std::memcpy(&h, bytes_.chars, sizeof h);
        return h;
    }
    void set_heap(const Heap& h) noexcept {
        std::memcpy(bytes_.chars, &h, sizeof h);
        bytes_.chars[kTag] = kOnHeap;
    }
    void set_inline_size(std::size_t size) noexcept {
        bytes_.chars[size] = '\0';
        bytes_.chars[kTag] = static_cast<char>(kInlineCapacity - size);
    }
    // The bytes past a text in place were never set: they are copied as bytes.
    void take(RowText& other) noexcept {
        std::memcpy(&bytes_, &other.bytes_, sizeof bytes_);
        other.set_inline_size(0);
    }
    void construct(std::string_view text) {
        if (text.size() > kInlineCapacity) return construct_long(text);
        if (!text.empty()) std::memcpy(bytes_.chars, text.data(), text.size());
        set_inline_size(text.size());
    }
    void construct_long(std::string_view text);
    void assign_long(std::string_view text);
    void release() noexcept {
        if (on_heap()) release_heap();
    }
    void release_heap() noexcept;

    Bytes bytes_;
};

std::ostream& operator<<(std::ostream& out, const RowText& text);

}  // namespace vornel

template <>
struct std::hash<vornel::RowText> {
    std::size_t operator()(const vornel::RowText& text) const noexcept { return std::hash<std::string_view>{}(text); }
};
