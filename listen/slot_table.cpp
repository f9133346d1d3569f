// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/slot_table.h"

#include "beacons/beacons.h"
#include "beacons/schedule.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Turns measured slots and combined cycles into tab-separated rows and back. Both kinds of row
// begin with the same three fields, written by slotFields and read by parseSlotFields, and differ
// after that. The parsers split a line into views, check the number of fields before indexing
// them, and give nothing when a field fails. Fields are known by position alone, so a row's
// writer, its parser's indices and its header in slot_table.h have to change together. Decimals
// come back rounded to one place and instants cut to whole seconds.
constexpr std::int64_t msPerDay = 86'400'000;
// The most cycles combined anywhere (--analyse --cycles); a row with more is garbage.
constexpr int mostCycles = 10;
// What a combined row's dashes stand at: only the 100 W part is combined.
constexpr double noDashDb = -60;

// Infinities become 999.9 or -999.9 so that the field stays a plain number; NaN compares false
// with 0 and so becomes -999.9 as well.
std::string oneDecimal(double v) {
    if (!std::isfinite(v))
        v = v > 0 ? 999.9 : -999.9;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    // A small negative value such as -0.04 prints as "-0.0"; the sign is dropped so that zero has
    // one spelling.
    return s == "-0.0" ? "0.0" : s;
}

// Empty fields are kept, so n tabs give n + 1 fields and a missing value cannot shift the later
// ones. The views point into `line`, which must outlive them.
std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

// The whole field must be the number: from_chars stops at the first character that does not fit,
// so "12x" leaves `end` short of the end and is refused, as are a leading space or plus sign.
template <typename T> std::optional<T> number(std::string_view s) {
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty())
        return std::nullopt;
    return v;
}

// Two-digit (or four-digit) field of a fixed-width date or time.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size())
        return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// The slot, band and station that begin the rows of both tables.
std::string slotFields(const SlotResult& r) {
    std::string fields = FormatUtcInstant(r.slotStartUtcMs);
    fields += '\t' + BandMhzText(r.band);
    fields += '\t';
    fields += Beacons.at(std::size_t(r.beacon)).CallSign;
    return fields;
}

// The first three fields read back into `r`; false when one is malformed or the slot not whole.
bool parseSlotFields(const std::vector<std::string_view>& f, SlotResult& r) {
    const auto start = ParseUtcInstant(f[0]);
    const auto band = BandOfMhzText(f[1]);
    if (!start || *start % MsPerSlot != 0 || !band)
        return false;
    r.slotStartUtcMs = *start;
    r.band = *band;
    // -1 stays when no call sign matches, which makes the row fail below.
    r.beacon = -1;
    for (int i = 0; i < BeaconCount; ++i)
        if (Beacons[std::size_t(i)].CallSign == f[2])
            r.beacon = i;
    return r.beacon >= 0;
}

// Decimal fields of a row, by their index; false when one is not a number.
template <std::size_t N>
bool parseDecimals(const std::vector<std::string_view>& f, const std::array<std::size_t, N>& at,
                   std::array<double, N>& v) {
    for (std::size_t i = 0; i < N; ++i) {
        const auto x = number<double>(f[at[i]]);
        if (!x)
            return false;
        v[i] = *x;
    }
    return true;
}

} // namespace

std::string FormatUtcInstant(std::int64_t unixMs) {
    using namespace std::chrono;
    // The day is rounded down, so the time within it is not negative before 1970 either: -1 ms is
    // day -1 with 86399999 ms left, printed as 1969-12-31T23:59:59Z.
    const std::int64_t dayNumber =
        unixMs >= 0 ? unixMs / msPerDay : -((-unixMs + msPerDay - 1) / msPerDay);
    const std::int64_t msOfDay = unixMs - dayNumber * msPerDay;
    const year_month_day date{sys_days{days{dayNumber}}};
    const std::int64_t s = msOfDay / 1000;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(s / 3600), int(s / 60 % 60),
                  int(s % 60));
    return buf;
}

std::optional<std::int64_t> ParseUtcInstant(std::string_view t) {
    using namespace std::chrono;
    // The length is tested first, since the fixed positions after it are read without a check of
    // their own.
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':' || t[19] != 'Z')
        return std::nullopt;
    const auto y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2);
    const auto h = digits(t, 11, 2), mi = digits(t, 14, 2), s = digits(t, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59)
        return std::nullopt;
    const year_month_day date{year{*y}, month{unsigned(*mo)}, day{unsigned(*d)}};
    // Catches what the digits alone let through: month 13, day 0, or 29 February outside a leap
    // year.
    if (!date.ok())
        return std::nullopt;
    const std::int64_t dayNumber = sys_days{date}.time_since_epoch().count();
    // For 14:10:00 the time of day is (14 * 60 + 10) * 60 = 51000 s, so 51000000 ms are added to
    // the day's start.
    return dayNumber * msPerDay + ((*h * 60 + *mi) * 60 + *s) * std::int64_t{1000};
}

std::string BandMhzText(int band) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.3f", double(BandFrequenciesHz.at(std::size_t(band))) / 1e6);
    return buf;
}

std::optional<int> BandOfMhzText(std::string_view text) {
    const auto mhz = number<double>(text);
    if (!mhz)
        return std::nullopt;
    // Compared within 500 Hz, half of the last decimal BandMhzText writes, because a decimal
    // fraction times 1e6 need not come out as the exact whole number. "14.1" is taken as well as
    // "14.100".
    for (int b = 0; b < BandCount; ++b)
        if (std::abs(*mhz * 1e6 - double(BandFrequenciesHz[std::size_t(b)])) < 500)
            return b;
    return std::nullopt;
}

// Writes 12 fields: three for the slot, then heard, SNR, steps, four dashes and two offsets. The
// audio problem and the best station are not written, so a row read back has their defaults.
std::string SlotTableRow(const SlotResult& r) {
    std::string row = slotFields(r);
    row += r.heard ? "\t1" : "\t0";
    row += '\t' + oneDecimal(r.snrDb);
    row += '\t' + std::to_string(r.steps);
    for (double d : r.dashDb)
        row += '\t' + oneDecimal(d);
    row += '\t' + oneDecimal(r.offsetHz);
    row += '\t' + oneDecimal(r.offsetMs);
    return row;
}

std::optional<SlotResult> ParseSlotTableRow(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const std::vector<std::string_view> f = splitTabs(line);
    if (f.size() != 12)
        return std::nullopt;
    SlotResult r;
    if (!parseSlotFields(f, r) || (f[3] != "0" && f[3] != "1"))
        return std::nullopt;
    r.heard = f[3] == "1";
    const auto steps = number<int>(f[5]);
    if (!steps || *steps < 0 || *steps > PowerSteps)
        return std::nullopt;
    r.steps = *steps;
    std::array<double, 7> v{};
    // Field 5 is left out of the list because the steps are a whole number, read above; v[0] is
    // the SNR, v[1] to v[4] the dashes, and the last two the offsets.
    if (!parseDecimals(f, std::array<std::size_t, 7>{4, 6, 7, 8, 9, 10, 11}, v))
        return std::nullopt;
    r.snrDb = v[0];
    r.dashDb = {v[1], v[2], v[3], v[4]};
    r.offsetHz = v[5];
    r.offsetMs = v[6];
    return r;
}

std::string CyclesTableRow(const CyclesHeard& c) {
    const SlotResult& r = c.combined;
    std::string row = slotFields(r);
    row += '\t' + std::to_string(c.cycles);
    row += '\t' + std::to_string(c.slotsCombined);
    row += r.heard ? "\t1" : "\t0";
    row += '\t' + oneDecimal(r.snrDb);
    row += '\t' + oneDecimal(r.offsetHz);
    row += '\t' + oneDecimal(r.offsetMs);
    return row;
}

// A combined row has 9 fields, so the count alone keeps it from being taken for a slot's row of
// 12, and the other way round.
std::optional<CyclesHeard> ParseCyclesTableRow(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const std::vector<std::string_view> f = splitTabs(line);
    if (f.size() != 9)
        return std::nullopt;
    CyclesHeard c;
    SlotResult& r = c.combined;
    const auto cycles = number<int>(f[3]), slots = number<int>(f[4]);
    std::array<double, 3> v{};
    // The slots are held to the cycles of the same row: 3 cycles with 2 slots pass, 3 with 4 do
    // not. Each optional is tested before it is read, so the order of these conditions matters.
    if (!parseSlotFields(f, r) || !cycles || *cycles < 1 || *cycles > mostCycles || !slots ||
        *slots < 1 || *slots > *cycles || (f[5] != "0" && f[5] != "1") ||
        !parseDecimals(f, std::array<std::size_t, 3>{6, 7, 8}, v))
        return std::nullopt;
    c.cycles = *cycles;
    c.slotsCombined = *slots;
    r.heard = f[5] == "1";
    r.steps = 0;
    // The table has no dash columns, so the dashes are set to the floor value rather than left at
    // 0 dB, which would read as a real measurement.
    r.dashDb.fill(noDashDb);
    r.snrDb = v[0];
    r.offsetHz = v[1];
    r.offsetMs = v[2];
    return c;
}
