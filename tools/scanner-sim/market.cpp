/*
 * Builds a random but repeatable stock market and moves it on one simulated second at a time.
 * make_market gives each unique symbol a hidden model and a visible row at the same index;
 * step_market then picks rows, trades them and returns their indices, which market_update turns
 * into a message. The random draws come from the one generator in Market, so the order and number
 * of draws are part of the result: an added, removed or reordered draw changes what a seed
 * produces from there on. market_afterhours draws from that generator too, so calling it shifts
 * later ticks.
 */
#include "market.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace vornel::sim {
namespace {

struct SectorInfo {
    std::string_view name;
    unsigned weight;  // how many listed companies fall in the sector, relatively
    std::array<std::string_view, 5> words;
};

// The weights add up to 100, so each reads as a percentage; pick_sector sums them itself, so they
// may be changed freely.
constexpr std::array<SectorInfo, 11> kSectors{{
    {"Technology", 18, {"Systems", "Software", "Semiconductor", "Networks", "Digital"}},
    {"Healthcare", 20, {"Therapeutics", "Biosciences", "Pharmaceuticals", "Medical", "Health"}},
    {"Financial Services", 14, {"Financial", "Bancorp", "Capital", "Insurance", "Trust"}},
    {"Energy", 6, {"Energy", "Petroleum", "Resources", "Oil & Gas", "Solar"}},
    {"Consumer Cyclical", 10, {"Brands", "Retail", "Motors", "Apparel", "Entertainment"}},
    {"Consumer Defensive", 5, {"Foods", "Beverages", "Household", "Grocers", "Farms"}},
    {"Industrials", 11, {"Industries", "Aerospace", "Logistics", "Machinery", "Engineering"}},
    {"Basic Materials", 5, {"Materials", "Mining", "Chemicals", "Steel", "Gold"}},
    {"Utilities", 3, {"Utilities", "Power", "Water", "Electric", "Gas"}},
    {"Real Estate", 5, {"Realty", "Properties", "REIT", "Land", "Residential"}},
    {"Communication Services", 3, {"Communications", "Media", "Telecom", "Interactive", "Broadcasting"}},
}};

// Starts and ends combine to 40 * 12 = 480 first words, so company names can repeat in a large
// market; only symbols are kept unique.
constexpr std::array<std::string_view, 40> kNameStarts{
    "Ac",  "Al",   "Am",   "Ar",  "Bel", "Bio", "Bright", "Cal", "Cap", "Cor", "Cy",   "Del", "Dyn", "East",
    "En",  "Ever", "Flux", "Gen", "Glo", "Hal", "Hori",   "Kin", "Lum", "Mar", "Nex",  "Nov", "Om",  "Pan",
    "Pro", "Quan", "Ra",   "Sol", "Sun", "Ter", "Tri",    "Ul",  "Vec", "Ver", "West", "Zen"};
constexpr std::array<std::string_view, 12> kNameEnds{"a",  "on", "ex", "ix",  "ara", "ium",
                                                     "is", "o",  "us", "tek", "gen", "ity"};
constexpr std::array<std::string_view, 6> kNameSuffixes{"Inc.", "Corp.", "Holdings", "Group", "Ltd.", "Co."};

constexpr double kMinutesPerSession = 390.0;
// 390 * 60 = 23,400 seconds, used to spread a day's volume over ticks of one second.
constexpr double kSecondsPerSession = kMinutesPerSession * 60.0;

double uniform(std::mt19937_64& rng) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }
// A new distribution for each call carries no spare value over, so a result depends only on the
// generator's state and the arguments.
double normal(std::mt19937_64& rng, double mean, double sd) { return std::normal_distribution<double>(mean, sd)(rng); }
bool chance(std::mt19937_64& rng, double p) { return uniform(rng) < p; }
// An index in 0 .. n - 1. n must be at least 1, since n - 1 would wrap around at zero.
std::size_t pick(std::mt19937_64& rng, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

// Prices trade in cents, below one dollar in hundredths of a cent.
double round_price(double x) { return x >= 1.0 ? std::round(x * 100.0) / 100.0 : std::round(x * 10000.0) / 10000.0; }
double round2(double x) { return std::round(x * 100.0) / 100.0; }

std::string make_symbol(std::mt19937_64& rng) {
    const double r = uniform(rng);
    // Cumulative limits: 2% of draws give one letter, 8% two, 35% three, 50% four and 5% five. A
    // draw of 0.30 gives three.
    const std::size_t length = r < 0.02 ? 1 : r < 0.10 ? 2 : r < 0.45 ? 3 : r < 0.95 ? 4 : 5;
    std::string sym(length, 'A');
    for (char& c : sym) c = static_cast<char>('A' + pick(rng, 26));
    return sym;
}

// Weighted choice: a number below the total is reduced by each weight until it falls inside one.
// With 40, Technology leaves 22, Healthcare leaves 2, and 2 < 14 picks Financial Services.
const SectorInfo& pick_sector(std::mt19937_64& rng) {
    unsigned total = 0;
    for (const auto& s : kSectors) total += s.weight;
    auto at = static_cast<unsigned>(pick(rng, total));
    for (const auto& s : kSectors) {
        if (at < s.weight) return s;
        at -= s.weight;
    }
    // The draw is below the total, so the loop returns first; this gives the function a value on
    // every path.
    return kSectors.back();
}

std::string make_name(std::mt19937_64& rng, const SectorInfo& sector) {
    std::string name{kNameStarts[pick(rng, kNameStarts.size())]};
    name += kNameEnds[pick(rng, kNameEnds.size())];
    name += ' ';
    name += sector.words[pick(rng, sector.words.size())];
    if (chance(rng, 0.7)) {
        name += ' ';
        name += kNameSuffixes[pick(rng, kNameSuffixes.size())];
    }
    return name;
}

// Figures that follow from the volume and the time of day.
void refresh_derived(SymbolRow& row, const SymbolModel& model, double minutes) {
    // Percent against the previous close, which make_symbol_row keeps at 0.05 or more: 11.00 after
    // 10.00 gives 10.0.
    row.chg = round2((row.last / model.prev_close - 1.0) * 100.0);
    // Volume against what is usual by this minute: 150,000 shares after 30 minutes, with 1,300,000
    // a day, is 150,000 / 100,000 = 1.5. Without an average there is no ratio and rvol stays as it
    // was.
    if (model.avg_daily_volume > 0.0)
        row.rvol = round2(static_cast<double>(row.vol) / (model.avg_daily_volume * minutes / kMinutesPerSession));
    // Needs minutes above zero; the session clock starts at 30 and only grows.
    row.vpm = static_cast<std::int64_t>(static_cast<double>(row.vol) / minutes);
    // Tests whether the row has a market cap, not whether it is zero: make_symbol_row sets 0.0 to
    // mark a cap that is to be filled in.
    if (row.mcap) row.mcap = std::round(model.shares * row.last);
}

// The symbol starts trading: opening price, first trade, first high of day.
void open_trading(SymbolRow& row, SymbolModel& model, std::mt19937_64& rng, double minutes) {
    model.priced = true;
    // 0.0001 is the smallest step round_price keeps, so a price cannot round down to zero.
    row.last = round_price(std::max(model.open, 0.0001));
    row.gap = round2((model.open / model.prev_close - 1.0) * 100.0);
    row.hod = row.last;
    row.hodc = 0;
    // One to six average trades, but at least 100 shares: a trade size of 200 and a draw of 0.5
    // give 200 * 3.5 = 700.
    const auto first = std::max<std::int64_t>(100, static_cast<std::int64_t>(model.trade_size * (1.0 + uniform(rng) * 5.0)));
    row.vol = first;
    row.tc = 1;
    row.dvol = std::round(static_cast<double>(first) * row.last);
    refresh_derived(row, model, minutes);
}

// A symbol that has not traded yet: no price, no change, no volume.
void close_trading(SymbolRow& row) {
    row.last = 0.0;
    // Unset rather than zero, which would read as a price that has not moved.
    row.chg.reset();
    row.gap.reset();
    row.rvol.reset();
    row.vol = 0;
    row.hod = 0.0;
    row.hodc = 0;
    row.dvol = 0.0;
    row.tc = 0;
    row.vpm = 0;
}

// Appends one model and one row together, so both vectors keep the same index for a symbol. The
// caller makes sure that `sym` is new.
void make_symbol_row(Market& market, std::string_view sym) {
    auto& rng = market.rng;
    const SectorInfo& sector = pick_sector(rng);
    SymbolModel model;
    // Log-normal around a median of 15 dollars, so most prices are modest and a few are very high;
    // the clamp cuts off both tails.
    model.prev_close = round_price(std::clamp(std::exp(normal(rng, std::log(15.0), 1.3)), 0.05, 2000.0));
    double gap = normal(rng, 0.0, 0.015);
    if (chance(rng, 0.05)) gap += normal(rng, 0.0, 0.15);  // news: a few symbols gap hard
    // A loss of at most 90% keeps the opening price above zero.
    gap = std::max(gap, -0.9);
    model.open = round_price(model.prev_close * (1.0 + gap));
    // Bigger gaps and cheap shares move more: a gap of 0.10 on a close of 1.50 gives 0.002 + 0.005
    // + 0.004 = 0.011.
    model.volatility = 0.002 + std::abs(gap) * 0.05 + (model.prev_close < 2.0 ? 0.004 : 0.0);
    // Dearer shares trade fewer of them.
    const double usual_volume = std::exp(normal(rng, std::log(1.5e6) - 0.6 * std::log(model.prev_close / 15.0), 1.1));
    // About 3% of symbols have no average volume, marked by zero; refresh_derived then computes no
    // relative volume.
    model.avg_daily_volume = chance(rng, 0.03) ? 0.0 : std::clamp(usual_volume, 5'000.0, 60e6);
    model.shares = std::exp(normal(rng, std::log(80e6), 1.2));
    model.trade_size = 50.0 + uniform(rng) * 250.0;
    // News (a gap) brings volume: relative volume of a few times normal, rarely more than ten.
    const double activity = std::min(10.0, std::exp(normal(rng, 0.0, 0.5)) * (1.0 + std::min(std::abs(gap), 0.5) * 12.0));

    SymbolRow row;
    row.sym = sym;
    // Name, sector, float and market cap are each left out on a separate draw, so a row may lack
    // several of them.
    if (!chance(rng, 0.02)) row.name = make_name(rng, sector);
    if (!chance(rng, 0.04)) row.sector = sector.name;
    if (!chance(rng, 0.06)) row.float_ = static_cast<std::int64_t>(model.shares * (0.5 + uniform(rng) * 0.45));
    if (!chance(rng, 0.05)) row.mcap = 0.0;  // filled from the price below

    const double minutes = market.session_minutes;
    if (chance(rng, 0.01)) {
        model.priced = false;
        close_trading(row);
        // With no last price yet, the cap comes from the previous close; close_trading leaves it
        // alone.
        if (row.mcap) row.mcap = std::round(model.shares * model.prev_close);
    } else {
        // Sets the gap and a first trade. The price, high and totals are replaced below, but the
        // first trade's volume stays as the lower limit.
        open_trading(row, model, rng, minutes);
        // The session so far: a walk from the open, a high above both ends, the volume of the first minutes.
        row.last = round_price(std::max(0.0001, model.open * std::exp(normal(rng, 0.0, model.volatility * 5.0))));
        // The factor is at least 1, so the high starts no lower than the last price or the open,
        // which trade relies on to detect new highs.
        row.hod = round_price(std::max(row.last, model.open) * (1.0 + std::abs(normal(rng, 0.0, model.volatility * 2.0))));
        // Symbols above their open have broken their high a few times; others mostly not.
        const bool rising = row.last >= model.open;
        // Rows that fail this test keep the count of zero from open_trading.
        if (rising || chance(rng, 0.5)) {
            const double mean_breaks = rising ? 3.0 : 1.0;
            // A geometric draw with p = 1 / (1 + mean) averages `mean`: p is 0.25 for a mean of 3.
            // The count ends up in 1 .. 25.
            row.hodc =
                1 + std::min<std::uint32_t>(24, std::geometric_distribution<std::uint32_t>(1.0 / (1.0 + mean_breaks))(rng));
        }
        // Symbols without an average still need some volume, so 20,000 shares a day stands in;
        // trade uses the same figure.
        const double usual = model.avg_daily_volume > 0.0 ? model.avg_daily_volume : 20'000.0;
        row.vol =
            std::max<std::int64_t>(row.vol, static_cast<std::int64_t>(usual * activity * minutes / kMinutesPerSession));
        row.tc = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(row.vol) / model.trade_size));
        // Prices the whole volume at the midpoint of open and last, as no single trades exist for
        // the time before the feed starts.
        row.dvol = std::round(static_cast<double>(row.vol) * (model.open + row.last) / 2.0);
        // Needed again, because price and volume have changed since open_trading computed these
        // figures.
        refresh_derived(row, model, minutes);
    }
    market.models.push_back(model);
    market.rows.push_back(std::move(row));
}

// One traded print for a changed row: the price moves, volume and its figures grow.
void trade(Market& market, std::size_t index) {
    auto& rng = market.rng;
    SymbolRow& row = market.rows[index];
    const SymbolModel& model = market.models[index];
    row.last = round_price(std::max(0.0001, row.last * std::exp(normal(rng, 0.0, model.volatility))));
    // Only a strictly higher price counts as a break; touching the old high does not.
    if (row.last > row.hod) {
        row.hod = row.last;
        row.hodc += 1;
    }
    const double usual = model.avg_daily_volume > 0.0 ? model.avg_daily_volume : 20'000.0;
    // By default a row changes in about one tick of 50, so each change carries 50 seconds of
    // volume: 1,170,000 a day is 50 a second, or 2,500 per change. The factor does not follow
    // batch_rows.
    const double per_change = usual / kSecondsPerSession * 50.0;
    const auto added = std::max<std::int64_t>(1, static_cast<std::int64_t>(per_change * std::exp(normal(rng, 0.0, 0.8))));
    row.vol += added;
    row.tc += std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(added) / model.trade_size));
    row.dvol = std::round(row.dvol + static_cast<double>(added) * row.last);
    refresh_derived(row, model, market.session_minutes);
}

}  // namespace

// Clamps the symbol count itself, so it also takes a configuration that make_market has not
// clamped. 5,000 symbols give 100 rows, and 30 give 1 rather than 0.
std::size_t rows_per_tick(const MarketConfig& config) {
    const std::size_t symbols = std::clamp<std::size_t>(config.symbols, 1, kMaxMarketSymbols);
    if (config.batch_rows > 0) return std::min(config.batch_rows, symbols);
    return std::max<std::size_t>(1, symbols / 50);
}

Market make_market(const MarketConfig& config) {
    Market market;
    market.config = config;
    market.config.symbols = std::clamp<std::size_t>(config.symbols, 1, kMaxMarketSymbols);
    market.rng.seed(config.seed);
    const std::size_t n = market.config.symbols;
    market.rows.reserve(n);
    market.models.reserve(n);
    std::unordered_set<std::string> taken;
    taken.reserve(n * 2);
    while (market.rows.size() < n) {
        std::string sym = make_symbol(market.rng);
        // A repeated symbol is drawn again. One to five letters allow over 12 million symbols,
        // well above kMaxMarketSymbols, so the loop can always fill the market.
        if (!taken.insert(sym).second) continue;
        make_symbol_row(market, sym);
    }
    // Zero means never picked, since step_market raises ticks to 1 before its first pick.
    market.touched.assign(n, 0);
    return market;
}

std::vector<std::size_t> step_market(Market& market) {
    market.ticks += 1;
    market.session_minutes += 1.0 / 60.0;
    const std::size_t n = market.rows.size();
    const std::size_t wanted = rows_per_tick(market.config);
    std::vector<std::size_t> changed;
    changed.reserve(wanted);
    // Taking every row needs no draws; random picks would mostly hit rows already taken as the
    // last ones ran out.
    if (wanted >= n) {
        for (std::size_t i = 0; i < n; ++i) changed.push_back(i);
    } else {
        while (changed.size() < wanted) {
            const std::size_t i = pick(market.rng, n);
            // The tick number marks rows already picked, so nothing has to be cleared between
            // ticks. The loop ends because fewer than n rows are wanted.
            if (market.touched[i] == market.ticks) continue;
            market.touched[i] = market.ticks;
            changed.push_back(i);
        }
        // Gives the ascending order callers are promised, and also sets the order in which rows
        // draw their random moves below.
        std::sort(changed.begin(), changed.end());
    }
    std::vector<std::size_t> out;
    out.reserve(changed.size());
    for (const std::size_t i : changed) {
        SymbolModel& model = market.models[i];
        // A picked symbol that stays closed is left out of the result, so a tick can return fewer
        // rows than rows_per_tick, or none.
        if (!model.priced) {
            // Most untraded symbols stay that way; now and then one opens.
            if (!chance(market.rng, 0.1)) continue;
            open_trading(market.rows[i], model, market.rng, market.session_minutes);
        } else {
            trade(market, i);
        }
        out.push_back(i);
    }
    return out;
}

Snapshot market_snapshot(const Market& market) { return Snapshot{market.rows}; }

Update market_update(const Market& market, const std::vector<std::size_t>& changed) {
    Update update;
    update.symbols.reserve(changed.size());
    // Reads the rows as they are now, so build the update before the next step_market. An index
    // outside the market throws.
    for (const std::size_t i : changed) update.symbols.push_back(market.rows.at(i));
    return update;
}

AfterHoursGainers market_afterhours(Market& market, std::size_t count) {
    auto& rng = market.rng;
    std::vector<AhRow> candidates;
    const std::size_t n = market.rows.size();
    // Three tries per wanted row allow for untraded and repeated picks but bound the work; the
    // list can still come out shorter than `count`.
    for (std::size_t tries = 0; tries < count * 3 && n > 0; ++tries) {
        const std::size_t i = pick(rng, n);
        const SymbolRow& row = market.rows[i];
        if (!market.models[i].priced || row.last <= 0.0) continue;
        double move = std::abs(normal(rng, 0.0, 0.04));
        // One candidate in ten gets a further 10% to 40%, so the top of the list usually stands
        // out.
        if (chance(rng, 0.1)) move += 0.1 + uniform(rng) * 0.3;
        AhRow ah;
        ah.sym = row.sym;
        ah.name = row.name;
        ah.prev = row.last;
        ah.last = round_price(row.last * (1.0 + move));
        ah.chg = round2((ah.last / ah.prev - 1.0) * 100.0);
        ah.vol = std::max<std::int64_t>(
            100, static_cast<std::int64_t>(static_cast<double>(row.vol) * 0.02 * std::exp(normal(rng, 0.0, 0.7))));
        ah.dvol = std::round(static_cast<double>(ah.vol) * ah.last);
        // A symbol drawn twice keeps its first move; the second draw has still advanced the
        // generator.
        const bool seen = std::any_of(candidates.begin(), candidates.end(), [&](const AhRow& a) { return a.sym == ah.sym; });
        if (!seen) candidates.push_back(std::move(ah));
    }
    // Stable, so equal gains keep the order in which they were drawn and the list repeats for the
    // same seed.
    std::stable_sort(candidates.begin(), candidates.end(), [](const AhRow& a, const AhRow& b) { return a.chg > b.chg; });
    if (candidates.size() > count) candidates.resize(count);
    return AfterHoursGainers{std::move(candidates)};
}

}  // namespace vornel::sim
