/*
 * Keeps the latest row of each symbol in numbered slots spread over blocks of parallel arrays,
 * with symbols and names held as offsets into one buffer. A store hashes the symbol, asks the
 * index for its slot and overwrites that slot, or appends a new one when there is none. Reads go
 * the other way: a slot is turned back into a SymbolRow, which built_ keeps for later callers.
 * Replaced names leave dead bytes in the buffer, and compacting them away rewrites the offsets, so
 * a view into the buffer should not be held across a write.
 */
#include "state/row_table.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace vornel {

// The shift goes on past the end of the text, so "AB" gives 0x4142000000000000. A text and the
// same text with NUL bytes added can share a prefix, so equality needs the length as well.
std::uint64_t symbol_prefix(std::string_view text) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        bits <<= 8;
        // Without the cast, a byte of 0x80 or more could sign-extend where char is signed and
        // overwrite the bytes already gathered.
        if (i < text.size()) bits |= static_cast<unsigned char>(text[i]);
    }
    return bits;
}

std::uint8_t row_flags(const SymbolRow& row) {
    using C = RowBlock;
    std::uint8_t flags = 0;
    if (row.last > 0.0) flags |= C::kPriced;
    if (row.chg) flags |= C::kHasChg;
    if (row.hodc != 0) flags |= C::kHod;
    if (row.gap) flags |= C::kHasGap;
    if (row.rvol) flags |= C::kHasRvol;
    if (row.float_) flags |= C::kHasFloat;
    if (row.mcap) flags |= C::kHasMcap;
    return flags;
}

namespace {

// The number of the row's sector for the row that had `old_id`: unchanged without a
// lookup when the text is the same, as it mostly is when a symbol's row is replaced.
std::uint32_t sector_for(SectorNames& names, std::uint32_t old_id, const std::optional<RowText>& sector) {
    if (old_id != kNoSector && sector && names.text(old_id) == *sector) return old_id;
    const std::uint32_t id = sector ? names.acquire(*sector) : kNoSector;
    names.release(old_id);
    return id;
}

// Turns a stored value and its flag back into an optional, so a real 0.0 stays distinct from the
// 0.0 written for an absent value.
template <class T>
std::optional<T> present(bool has, T value) {
    return has ? std::optional<T>(value) : std::nullopt;
}

}  // namespace

// Blocks are copied deeply, and their offsets and sector numbers are read against this table's own
// copies of the texts and sector names. The scratch string is left out because it carries nothing
// from one write to the next.
RowTable::RowTable(const RowTable& other)
    : size_(other.size_), index_(other.index_), sectors_(other.sectors_), texts_(other.texts_), built_(other.built_) {
    blocks_.reserve(other.blocks_.size());
    for (const auto& block : other.blocks_) blocks_.push_back(std::make_unique<RowBlock>(*block));
}

RowTable& RowTable::operator=(const RowTable& other) {
    // The copy is finished before the swap, so a failed allocation leaves this table as it was.
    if (this != &other) RowTable(other).swap(*this);
    return *this;
}

void RowTable::clear() {
    RowTable empty;
    swap(empty);
}

void RowTable::swap(RowTable& other) noexcept {
    using std::swap;
    swap(size_, other.size_);
    swap(index_, other.index_);
    swap(blocks_, other.blocks_);
    swap(sectors_, other.sectors_);
    swap(texts_, other.texts_);
    swap(built_, other.built_);
}

void RowTable::reserve(std::size_t count) {
    index_.reserve(count);
    // Rounds up: 5000 rows need 2 block pointers. Only the pointer list gets room here; add
    // allocates the blocks themselves.
    blocks_.reserve((count + RowBlock::kRows - 1) / RowBlock::kRows);
}

bool RowTable::sym_is(std::size_t slot, std::string_view sym, std::uint64_t prefix) const {
    const RowBlock& b = block(slot);
    const std::size_t i = entry_of(slot);
    const Rest& rest = b.rest[i];
    if (rest.sym_length != sym.size() || b.sym_prefix[i] != prefix) return false;
    // Up to eight bytes, equal length and prefix already prove the symbols equal, so the shared
    // buffer is read only for longer ones.
    return sym.size() <= 8 || texts_.view(rest.sym_offset, rest.sym_length) == sym;
}

std::uint32_t RowTable::slot_of(std::string_view sym, std::uint32_t hash) const {
    const std::uint64_t prefix = symbol_prefix(sym);
    // Different symbols can have the same hash, so sym_is confirms each candidate. The hash passed
    // in must be SlotIndex::hash of this same symbol.
    return index_.find(hash, [&](std::uint32_t slot) { return sym_is(slot, sym, prefix); });
}

std::uint32_t RowTable::slot_of(std::string_view sym) const { return slot_of(sym, SlotIndex::hash(sym)); }

std::string_view RowTable::sym(std::size_t slot) const {
    const Rest& rest = block(slot).rest[entry_of(slot)];
    return texts_.view(rest.sym_offset, rest.sym_length);
}

std::optional<std::string_view> RowTable::name(std::size_t slot) const {
    const Rest& rest = block(slot).rest[entry_of(slot)];
    if (rest.name_length == Rest::kNoName) return std::nullopt;
    return texts_.view(rest.name_offset, rest.name_length);
}

std::optional<std::string_view> RowTable::upper_name(std::size_t slot) const {
    const RowBlock& b = block(slot);
    const std::size_t i = entry_of(slot);
    const Rest& rest = b.rest[i];
    if (rest.name_length == Rest::kNoName) return std::nullopt;
    const std::uint32_t upper_length = b.upper_name_length[i];
    // The name is its own upper case, so no second copy was stored and the name's bytes serve for
    // both.
    if (upper_length == RowBlock::kNameIsUpper) return texts_.view(rest.name_offset, rest.name_length);
    return texts_.view(rest.name_offset + rest.name_length, upper_length);
}

std::uint32_t RowTable::add(const SymbolRow& row, std::uint32_t hash) {
    // A block is allocated without filling its arrays: only the pages of the slots
    // used become resident.
    if (size_ == blocks_.size() * RowBlock::kRows) blocks_.push_back(std::unique_ptr<RowBlock>(new RowBlock));
    const auto slot = static_cast<std::uint32_t>(size_);
    RowBlock& b = block(slot);
    const std::size_t i = entry_of(slot);
    // write_slot treats what the slot holds as the previous row, so the sector and name length
    // must say "none" first; otherwise it would release a sector and drop text bytes that were
    // never taken.
    b.sector[i] = kNoSector;
    b.sym_prefix[i] = symbol_prefix(row.sym);
    b.rest[i] = Rest{.sym_offset = texts_.add(row.sym),
                     .sym_length = static_cast<std::uint32_t>(row.sym.size()),
                     .name_length = Rest::kNoName};
    // Counted before write_slot, which may compact the texts: compaction visits slots below size_
    // and would otherwise leave this symbol's offset pointing into the old buffer.
    ++size_;
    index_.insert(hash, slot);
    write_slot(slot, row);
    return slot;
}

void RowTable::write_slot(std::size_t slot, const SymbolRow& r) {
    RowBlock& b = block(slot);
    const std::size_t i = entry_of(slot);
    b.flags[i] = row_flags(r);
    b.chg[i] = r.chg.value_or(0.0);
    b.gap[i] = r.gap.value_or(0.0);
    b.dvol[i] = r.dvol;
    b.vol[i] = r.vol;
    b.tc[i] = r.tc;
    b.vpm[i] = r.vpm;
    b.hodc[i] = r.hodc;
    b.sector[i] = sector_for(sectors_, b.sector[i], r.sector);

    Rest& rest = b.rest[i];
    rest.last = r.last;
    rest.rvol = r.rvol.value_or(0.0);
    rest.hod = r.hod;
    rest.mcap = r.mcap.value_or(0.0);
    rest.float_ = r.float_.value_or(0);
    const bool had_name = rest.name_length != Rest::kNoName;
    // With the name unchanged, its upper-cased form and the pair bits still hold, since a slot's
    // symbol does not change. No bytes were dropped either, so the compaction check can be
    // skipped.
    if (had_name && r.name && texts_.view(rest.name_offset, rest.name_length) == *r.name) return;
    if (had_name) {
        const std::uint32_t upper_length = b.upper_name_length[i];
        // Reports the dead bytes: 6 for "Abc" stored with "ABC", but 3 for "ABC" alone, where the
        // length field holds a marker and not a count.
        texts_.drop(rest.name_length + (upper_length == RowBlock::kNameIsUpper ? 0 : std::size_t{upper_length}));
    }
    if (r.name) {
        // A new name is upper-cased here, once, not by every search.
        upper_scratch_.clear();
        append_upper(*r.name, upper_scratch_);
        rest.name_offset = texts_.add(*r.name);
        rest.name_length = static_cast<std::uint32_t>(r.name->size());
        if (upper_scratch_ == *r.name) {
            b.upper_name_length[i] = RowBlock::kNameIsUpper;
        } else {
            texts_.add(upper_scratch_);  // right after the name
            // The length is kept separately because full case mapping can change it: the
            // three-byte "fi" ligature becomes the two bytes "FI".
            b.upper_name_length[i] = static_cast<std::uint32_t>(upper_scratch_.size());
        }
        // The two sets of bits are joined, not the texts, so symbol "AB" and name "CD" contribute
        // no pair "BC". The symbol is viewed afresh because the adds above may have moved the
        // buffer.
        b.text_pairs[i] = byte_pair_bits(sym(slot)) | byte_pair_bits(upper_scratch_);
    } else {
        rest.name_length = Rest::kNoName;
        b.text_pairs[i] = byte_pair_bits(sym(slot));
    }
    if (texts_.worth_compacting()) compact_texts();
}

// Copies the texts still in use into a new buffer, in slot order, and points each slot at its new
// place. Views taken earlier from the old buffer must not be used afterwards.
void RowTable::compact_texts() {
    TextStore fresh;
    fresh.reserve(texts_.size() / 2);
    for (std::size_t slot = 0; slot < size_; ++slot) {
        RowBlock& b = block(slot);
        Rest& rest = b.rest[entry_of(slot)];
        rest.sym_offset = fresh.add(texts_.view(rest.sym_offset, rest.sym_length));
        if (rest.name_length == Rest::kNoName) continue;
        // The name and its upper-cased form that follows it, together.
        const std::uint32_t upper_length = b.upper_name_length[entry_of(slot)];
        const std::size_t length =
            rest.name_length + (upper_length == RowBlock::kNameIsUpper ? 0 : std::size_t{upper_length});
        // Copied as one piece, so the upper-cased form still starts where the name ends, which is
        // where upper_name looks for it.
        rest.name_offset = fresh.add(texts_.view(rest.name_offset, length));
    }
    texts_ = std::move(fresh);
}

// The texts are copied into the row, so it stays usable after the buffer is compacted.
SymbolRow RowTable::build_row(std::size_t slot) const {
    using B = RowBlock;
    const RowBlock& b = block(slot);
    const std::size_t i = entry_of(slot);
    const Rest& rest = b.rest[i];
    const std::uint8_t f = b.flags[i];
    SymbolRow row;
    row.sym = texts_.view(rest.sym_offset, rest.sym_length);
    if (rest.name_length != Rest::kNoName) row.name = texts_.view(rest.name_offset, rest.name_length);
    row.last = rest.last;
    row.chg = present((f & B::kHasChg) != 0, b.chg[i]);
    row.vol = b.vol[i];
    row.rvol = present((f & B::kHasRvol) != 0, rest.rvol);
    row.float_ = present((f & B::kHasFloat) != 0, rest.float_);
    row.gap = present((f & B::kHasGap) != 0, b.gap[i]);
    row.hod = rest.hod;
    row.hodc = b.hodc[i];
    row.dvol = b.dvol[i];
    row.mcap = present((f & B::kHasMcap) != 0, rest.mcap);
    if (b.sector[i] != kNoSector) row.sector = sectors_.text(b.sector[i]);
    row.tc = b.tc[i];
    row.vpm = b.vpm[i];
    return row;
}

const SymbolRow& RowTable::row(std::size_t slot) const {
    // One lookup either finds the kept row or makes an empty one to fill. References to map
    // elements survive rehashing, so rows handed out earlier keep their addresses.
    const auto [at, added] = built_.try_emplace(static_cast<std::uint32_t>(slot));
    if (added) at->second = build_row(slot);
    return at->second;
}

void RowTable::store(const SymbolRow& row, std::uint32_t hash) {
    const std::uint32_t slot = slot_of(row.sym, hash);
    if (slot == SlotIndex::kNone) {
        add(row, hash);
        return;
    }
    write_slot(slot, row);
    if (!built_.empty()) {
        // A row already built is updated in place, not erased, so references that callers hold
        // stay valid and show the new values.
        if (const auto found = built_.find(slot); found != built_.end()) found->second = row;
    }
}

void RowTable::store(const SymbolRow& row) { store(row, SlotIndex::hash(row.sym)); }

void RowTable::read_ahead(std::uint32_t slot) const {
    const RowBlock& b = block(slot);
    const std::size_t i = entry_of(slot);
    __builtin_prefetch(&b.flags[i], 1);
    __builtin_prefetch(&b.chg[i], 1);
    __builtin_prefetch(&b.gap[i], 1);
    __builtin_prefetch(&b.dvol[i], 1);
    __builtin_prefetch(&b.vol[i], 1);
    __builtin_prefetch(&b.tc[i], 1);
    __builtin_prefetch(&b.vpm[i], 1);
    __builtin_prefetch(&b.hodc[i], 1);
    __builtin_prefetch(&b.sector[i], 1);
}

void RowTable::store_all(const std::vector<SymbolRow>& rows) {
    built_.clear();  // the rows built for callers end here
    if (size_ == 0) {
        // Sizes the buffer for the first fill: a 4-byte symbol with a 10-byte name counts as 24
        // bytes.
        std::size_t bytes = 0;
        // A name and its upper-cased form (about as long; pages never written stay unmapped).
        for (const SymbolRow& row : rows) bytes += row.sym.size() + (row.name ? 2 * row.name->size() : 0);
        texts_.reserve(bytes);
    }
    // Rows are stored in blocks. Before a block is stored, the index entries and then
    // the symbols of the slots it will touch are read in tight loops of independent
    // loads, so their cache and TLB misses overlap instead of following one another (a
    // software prefetch alone may be dropped on a TLB miss); the values to be written
    // are asked for with prefetches.
    constexpr std::size_t kBlock = 16;
    const std::size_t n = rows.size();
    std::array<std::uint32_t, kBlock> hashes{};
    std::array<std::uint32_t, kBlock> slots{};
    for (std::size_t begin = 0; begin < n; begin += kBlock) {
        // The last block may be short: 40 rows go as 16, 16 and 8.
        const std::size_t count = std::min(kBlock, n - begin);
        for (std::size_t j = 0; j < count; ++j) hashes[j] = SlotIndex::hash(rows[begin + j].sym);
        // This slot is only a guess for reading ahead. A wrong one costs wasted loads, because
        // store looks the symbol up again; that lookup also finds a symbol added earlier in the
        // same block.
        for (std::size_t j = 0; j < count; ++j) slots[j] = index_.first_with_hash(hashes[j]);
        std::uint64_t touched = 0;
        for (std::size_t j = 0; j < count; ++j) {
            if (slots[j] == SlotIndex::kNone) continue;
            const RowBlock& b = block(slots[j]);
            touched += b.sym_prefix[entry_of(slots[j])] + b.rest[entry_of(slots[j])].sym_length;
            read_ahead(slots[j]);
        }
        asm volatile("" : : "r"(touched));  // keeps the loads above
        // Stored in input order, so when a symbol occurs twice the later row wins.
        for (std::size_t j = 0; j < count; ++j) store(rows[begin + j], hashes[j]);
    }
}

RowTable::const_iterator RowTable::find(std::string_view sym) const {
    const std::uint32_t slot = slot_of(sym);
    return slot == SlotIndex::kNone ? end() : const_iterator(this, slot);
}

const SymbolRow& RowTable::at(std::string_view sym) const {
    const std::uint32_t slot = slot_of(sym);
    if (slot == SlotIndex::kNone) throw std::out_of_range("no row for the symbol");
    return row(slot);
}

bool operator==(const RowTable& a, const RowTable& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t slot = 0; slot < a.size(); ++slot) {
        const std::uint32_t other = b.slot_of(a.sym(slot));
        // Symbols are unique within a table, so with equal sizes a one-way check is enough. Built
        // rows carry sector texts, so the two tables' sector numbers need not agree, and build_row
        // leaves built_ unfilled.
        if (other == SlotIndex::kNone || !(a.build_row(slot) == b.build_row(other))) return false;
    }
    return true;
}

}  // namespace vornel
