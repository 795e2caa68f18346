/*
 * Handles the heap form of a text, from allocating and refilling its array to freeing it, and
 * prints a text of either form.
 */
#include "state/row_text.hpp"

#include <ostream>
#include <utility>

namespace vornel {

void RowText::construct_long(std::string_view text) {
    char* data = new char[text.size() + 1];
    std::memcpy(data, text.data(), text.size());
    data[text.size()] = '\0';
    set_heap(Heap{data, text.size(), text.size()});
}

void RowText::release_heap() noexcept { delete[] heap().data; }

void RowText::assign_long(std::string_view text) {
    if (!on_heap()) return construct_long(text);  // nothing to release: the old text was in place
    Heap h = heap();
    // Even a short text stays on the heap here: 5 bytes written into room for 40 keep that
    // capacity for later texts.
    if (text.size() <= h.capacity) {
        if (!text.empty()) std::memmove(h.data, text.data(), text.size());
        h.data[text.size()] = '\0';
        h.size = text.size();
        set_heap(h);
        return;
    }
    RowText fresh(text);  // copied before the old room goes
    *this = std::move(fresh);
}

std::ostream& operator<<(std::ostream& out, const RowText& text) { return out << text.view(); }

}  // namespace vornel
