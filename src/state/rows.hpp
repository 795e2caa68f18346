#pragma once
// The two kinds of row the feed delivers.
#include <cstdint>
#include <optional>

#include "state/row_text.hpp"

namespace vornel {

// Latest scanner figures of one symbol. Field names are the JSON keys
// ("float" is spelled float_ here because it is a keyword).
struct SymbolRow {
    RowText sym;
    std::optional<RowText> name;
    double last = 0.0;
    std::optional<double> chg;
    std::int64_t vol = 0;
    std::optional<double> rvol;
    std::optional<std::int64_t> float_;
    std::optional<double> gap;
    double hod = 0.0;
    std::uint32_t hodc = 0;
    double dvol = 0.0;
    std::optional<double> mcap;
    std::optional<RowText> sector;
    std::int64_t tc = 0;
    std::int64_t vpm = 0;

    friend bool operator==(const SymbolRow&, const SymbolRow&) = default;
};

// One after-hours gainer.
struct AhRow {
    RowText sym;
    std::optional<RowText> name;
    double last = 0.0;
    double prev = 0.0;
    double chg = 0.0;
    std::int64_t vol = 0;
    double dvol = 0.0;

    friend bool operator==(const AhRow&, const AhRow&) = default;
};

}  // namespace vornel
