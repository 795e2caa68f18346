// Bytes the surface writes per frame on a 120x40 screen: an unchanged frame, a frame
// with one changed row, and (the baseline, measured in the same run) a full redraw.
// Each benchmark also times the diff itself. The width cases weigh the absolute cursor
// moves placed after every grapheme that is not ASCII (and the cells after it written
// again): the same frames with each such grapheme replaced by ASCII of its width, which
// needs no move, are the baseline; the frame of a terminal whose ambiguous characters are
// wide (an ASCII frame) against the narrow one; and rows with emoji symbols against the
// same rows with a CJK character of the same width.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "term/surface.hpp"
#include "term/widgets.hpp"

namespace {

using namespace vornel::term;

constexpr Size kScreen{120, 40};

// A screen like the scanner's: a bordered panel, coloured table rows, some wide text.
// `mark`, when given, starts every fourth symbol (an emoji or a wide character).
void draw_screen(Buffer& buf, int tick, const char* mark = nullptr) {
    const Rect area = buf.area();
    draw_block(buf, Rect{0, 0, area.width, 6}, " quillmark Scanner ");
    buf.set_stringn(2, 1, "Connected  Priced 4,982  Up 2,611  Down 2,107  Flat 264", 116, fg(colors::kGreen).with_bold());
    buf.set_stringn(2, 2, "Sectors: Technology +2.31%  Energy +1.87%  銀行 +1.02%", 116, fg(colors::kCyan));
    const Rect table = draw_block(buf, Rect{0, 6, area.width, std::uint16_t(area.height - 6)});
    for (std::uint16_t row = 0; row < table.height; ++row) {
        char line[160];
        const int n = row + tick;
        std::snprintf(line, sizeof line, "%sSYM%03d  %9.2f  %+7.2f%%  %8dK  %5.2fx  %10.1fM  Technology",
                      mark && row % 4 == 0 ? mark : "", n % 997, 12.5 + n * 0.37, (n % 41) - 20.0, 100 + n * 13,
                      1.0 + (n % 9) * 0.4, 3.2 + n * 1.1);
        const Style style = (n % 3 == 0) ? fg(colors::kGreen) : (n % 3 == 1) ? fg(colors::kRed) : Style{};
        buf.set_stringn(table.x, std::uint16_t(table.y + row), line, table.width,
                        row % 2 ? style.with_bg(Color::rgb(30, 30, 40)) : style);
    }
}

Buffer screen(int tick) {
    Buffer buf(Rect{0, 0, kScreen.cols, kScreen.rows});
    draw_screen(buf, tick);
    return buf;
}

std::size_t full_redraw_bytes() {
    Surface s(-1);
    draw_screen(s.begin_frame(kScreen), 0);
    return s.finish_frame().size();
}

// Baseline: a full redraw (clear, then every non-blank cell).
void BM_FullRedraw(benchmark::State& state) {
    Surface s(-1);
    std::size_t bytes = 0;
    for (auto _ : state) {
        s.invalidate();
        draw_screen(s.begin_frame(kScreen), 0);
        bytes = s.finish_frame().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
    state.counters["vs_full"] = 1.0;
}
BENCHMARK(BM_FullRedraw);

void BM_UnchangedFrame(benchmark::State& state) {
    Surface s(-1);
    draw_screen(s.begin_frame(kScreen), 0);
    s.finish_frame();
    std::size_t bytes = 0;
    for (auto _ : state) {
        draw_screen(s.begin_frame(kScreen), 0);
        bytes = s.finish_frame().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
    state.counters["vs_full"] = double(bytes) / double(full_redraw_bytes());
}
BENCHMARK(BM_UnchangedFrame);

void BM_OneRowChanged(benchmark::State& state) {
    const Buffer before = screen(0);
    Buffer after = before;
    after.set_stringn(1, 20, "NEWSYM  99999.99  +19.99%  99999999K  9.99x  99999.9M  Utilities", 118,
                      fg(colors::kYellow).with_bold());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = diff_bytes(before, after);
        bytes = out.size() + kBeginUpdate.size() + kEndUpdate.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(bytes);
    state.counters["vs_full"] = double(bytes) / double(full_redraw_bytes());
}
BENCHMARK(BM_OneRowChanged);

// The diff alone over identical buffers: the cost of an idle frame.
void BM_DiffIdentical(benchmark::State& state) {
    const Buffer a = screen(0);
    const Buffer b = a;
    for (auto _ : state) benchmark::DoNotOptimize(diff_bytes(a, b));
}
BENCHMARK(BM_DiffIdentical);

// Every table row scrolled by one: most cells change.
void BM_ScrolledTable(benchmark::State& state) {
    const Buffer before = screen(0);
    const Buffer after = screen(1);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = diff_bytes(before, after);
        bytes = out.size() + kBeginUpdate.size() + kEndUpdate.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(bytes);
    state.counters["vs_full"] = double(bytes) / double(full_redraw_bytes());
}
BENCHMARK(BM_ScrolledTable);

std::size_t redraw_bytes(const TerminalProfile& profile, const char* mark) {
    Surface s(-1);
    s.set_profile(profile);
    draw_screen(s.begin_frame(kScreen), 0, mark);
    return s.finish_frame().size();
}

constexpr TerminalProfile kKnownNarrow{Background::Dark, ColorDepth::TrueColor, AmbiguousWidth::Narrow};
constexpr TerminalProfile kUnknownWidth{Background::Dark, ColorDepth::TrueColor, AmbiguousWidth::Unknown};
constexpr TerminalProfile kWideAmbiguous{Background::Dark, ColorDepth::TrueColor, AmbiguousWidth::Wide};

// Full redraws per terminal profile; `vs_today` is against the same frame on a terminal
// known to draw ambiguous characters narrow, measured in the same run (where they are wide,
// the frame goes out in ASCII and needs no moves).
void BM_RedrawPerAmbiguousWidth(benchmark::State& state) {
    const TerminalProfile profiles[] = {kKnownNarrow, kUnknownWidth, kWideAmbiguous};
    const TerminalProfile profile = profiles[state.range(0)];
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = redraw_bytes(profile, nullptr);
        benchmark::DoNotOptimize(bytes);
    }
    const std::size_t today = redraw_bytes(kKnownNarrow, nullptr);
    state.counters["bytes"] = double(bytes);
    state.counters["added"] = double(bytes) - double(today);
    state.counters["vs_today"] = double(bytes) / double(today);
}
BENCHMARK(BM_RedrawPerAmbiguousWidth)->ArgName("narrow0_unknown1_wide2")->DenseRange(0, 2);

// The time of a full redraw per colour profile, against the dark 24-bit one (today's
// colours) timed in the same run: the stripe's RGB is turned into a palette index per
// cell where 24-bit colour is not known to work.
void BM_RedrawPerColourProfile(benchmark::State& state) {
    const TerminalProfile profiles[] = {
        kKnownNarrow,
        {Background::Dark, ColorDepth::Palette256, AmbiguousWidth::Narrow},
        {Background::Light, ColorDepth::Palette256, AmbiguousWidth::Narrow},
        {Background::Light, ColorDepth::TrueColor, AmbiguousWidth::Narrow},
        {Background::Unknown, ColorDepth::TrueColor, AmbiguousWidth::Narrow},
        {Background::Unknown, ColorDepth::Palette256, AmbiguousWidth::Narrow},
    };
    auto seconds_per_redraw = [](const TerminalProfile& profile, int rounds) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(redraw_bytes(profile, nullptr));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
    };
    const TerminalProfile profile = profiles[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(redraw_bytes(profile, nullptr));
    state.counters["vs_dark_24bit"] = seconds_per_redraw(profile, 50) / seconds_per_redraw(kKnownNarrow, 50);
    state.counters["bytes"] = double(redraw_bytes(profile, nullptr));
    state.counters["bytes_vs_dark_24bit"] =
        double(redraw_bytes(profile, nullptr)) / double(redraw_bytes(kKnownNarrow, nullptr));
}
BENCHMARK(BM_RedrawPerColourProfile)->ArgName("dark24_dark256_light256_light24_unknown24_unknown256")->DenseRange(0, 5);

// Every fourth symbol starts with an emoji sequence ("❤️", 6 bytes) against the same
// screen with "你" (3 bytes, two columns, placed the same way); the difference is the
// cells after the emoji written again plus 3 bytes a symbol.
void BM_EmojiSymbolsRedraw(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = redraw_bytes(kKnownNarrow, "\u2764\uFE0F");
        benchmark::DoNotOptimize(bytes);
    }
    const std::size_t wide = redraw_bytes(kKnownNarrow, "\u4F60");
    state.counters["bytes"] = double(bytes);
    state.counters["vs_wide_char"] = double(bytes) / double(wide);
    state.counters["added"] = double(bytes) - double(wide);
}
BENCHMARK(BM_EmojiSymbolsRedraw);

// One emoji row changes its figures: the change plus the move after the emoji.
void BM_EmojiRowChanged(benchmark::State& state) {
    Buffer before(Rect{0, 0, kScreen.cols, kScreen.rows});
    draw_screen(before, 0, "\u2764\uFE0F");
    Buffer after = before;
    after.set_stringn(1, 7, "\u2764\uFE0FSYM004  99999.99  +19.99%", 118, fg(colors::kYellow));
    Buffer plain_before(Rect{0, 0, kScreen.cols, kScreen.rows});
    draw_screen(plain_before, 0, "\u4F60");
    Buffer plain_after = plain_before;
    plain_after.set_stringn(1, 7, "\u4F60SYM004  99999.99  +19.99%", 118, fg(colors::kYellow));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = diff_bytes(before, after, kKnownNarrow);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    const std::size_t wide = diff_bytes(plain_before, plain_after, kKnownNarrow).size();
    state.counters["bytes"] = double(bytes);
    state.counters["wide_char_bytes"] = double(wide);
    state.counters["added"] = double(bytes) - double(wide);
}
BENCHMARK(BM_EmojiRowChanged);

// The frame with every grapheme that is not ASCII replaced by ASCII of its width ("+"
// or "##"): what the terminal gets without a single absolute move after a grapheme.
Buffer ascii_equivalent(const Buffer& frame, std::size_t& utf8_extra) {
    Buffer out = frame;
    utf8_extra = 0;
    const Rect a = frame.area();
    for (std::uint16_t y = a.y; y < a.bottom(); ++y)
        for (std::uint16_t x = a.x; x < a.right(); ++x) {
            Cell& cell = out.at(x, y);
            if (cell.symbol.size() <= 1) continue;
            const bool wide = x + 1 < a.right() && out.at(std::uint16_t(x + 1), y).symbol.empty();
            utf8_extra += cell.symbol.size() - (wide ? 2 : 1);
            cell.symbol.assign(1, '+');
            if (wide) out.at(std::uint16_t(x + 1), y).symbol.assign(1, '+');
        }
    return out;
}

// The bytes the moves after graphemes that are not ASCII add, per kind of frame:
// 0 a full redraw of the scanner-like screen, 1 a full redraw with an emoji starting
// every fourth symbol, 2 one emoji row changing its figures. `added` is what the moves,
// the blanking before a wide grapheme and the cells written again cost beyond the
// ASCII frame and the longer UTF-8 of the graphemes themselves.
void BM_MovesAfterNonAscii(benchmark::State& state) {
    const char* emoji = "\U0001F468\u200D\U0001F4BB";
    Buffer before(Rect{0, 0, kScreen.cols, kScreen.rows});
    Buffer after(Rect{0, 0, kScreen.cols, kScreen.rows});
    switch (state.range(0)) {
        case 0: draw_screen(after, 0); break;
        case 1: draw_screen(after, 0, emoji); break;
        default:
            draw_screen(before, 0, emoji);
            after = before;
            after.set_stringn(1, 7, std::string(emoji) + "SYM004  99999.99  +19.99%", 118, fg(colors::kYellow));
            break;
    }
    if (state.range(0) < 2) before = Buffer(after.area());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = diff_bytes(before, after, kKnownNarrow);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    std::size_t extra_before = 0, extra_after = 0;
    const Buffer ascii_before = ascii_equivalent(before, extra_before);
    const Buffer ascii_after = ascii_equivalent(after, extra_after);
    const std::size_t ascii = diff_bytes(ascii_before, ascii_after, kKnownNarrow).size();
    // The longer UTF-8 counts where the cell is written: all of it in a full redraw; in the
    // one-row change, the row's own graphemes.
    const std::size_t utf8 = state.range(0) < 2 ? extra_after : 9;  // the emoji (11 bytes) for "##"
    state.counters["bytes"] = double(bytes);
    state.counters["ascii_frame_bytes"] = double(ascii);
    state.counters["added"] = double(bytes) - double(ascii) - double(utf8);
    state.counters["vs_ascii_frame"] = double(bytes) / double(ascii);
}
BENCHMARK(BM_MovesAfterNonAscii)->ArgName("redraw0_emoji_redraw1_emoji_row2")->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
