// SPDX-License-Identifier: GPL-3.0-or-later
// The slot table's and the cycles table's rows: written and read back the same, and anything else
// refused.

#include "listen/slot_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each pair is checked in both directions, so formatter and parser are each held to a fixed value
// and not just to each other. The instants cover zero, a leap day in a century year and a time
// before 1970: -10000 ms must land on the previous day at 23:59:50, which a division truncating
// towards zero would miss.
TEST(SlotTable, UtcInstantsBothWays) {
    struct Case {
        const char* text;
        std::int64_t unixMs;
    };
    for (const Case& c :
         {Case{"1970-01-01T00:00:00Z", 0}, Case{"2026-12-15T14:10:00Z", 1797343800000},
          Case{"2000-02-29T23:59:50Z", 951868790000}, Case{"1969-12-31T23:59:50Z", -10000}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatUtcInstant(c.unixMs), c.text);
        EXPECT_EQ(ParseUtcInstant(c.text), c.unixMs);
    }
    // Each text is empty or breaks one rule: the separator, the final Z, a day the month lacks,
    // hour 24, minute 60, a letter among the digits, a trailing space, or a sign that a lenient
    // number parser would take as part of the year.
    for (const char* bad :
         {"", "2026-12-15 14:10:00Z", "2026-12-15T14:10:00", "2026-02-30T00:00:00Z",
          "2026-12-15T24:00:00Z", "2026-12-15T14:60:00Z", "2026-12-15T14:10:0xZ",
          "2026-12-15T14:10:00Z ", "+026-12-15T14:10:00Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseUtcInstant(bad));
    }
}

TEST(SlotTable, BandsByTheirFrequency) {
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(BandOfMhzText(BandMhzText(b)), b);
    EXPECT_EQ(BandMhzText(0), "14.100");
    EXPECT_EQ(BandMhzText(4), "28.200");
    // Frequencies are matched by value, so dropped trailing zeros do no harm, but the number must
    // be a band's own: "14" is refused below although "14.1" is band 0.
    EXPECT_EQ(BandOfMhzText("14.1"), 0);
    EXPECT_EQ(BandOfMhzText("21.15"), 2);
    for (const char* bad : {"", "14", "7.000", "14.100MHz", "x", "28.300"})
        EXPECT_FALSE(BandOfMhzText(bad)) << bad;
}

TEST(SlotTable, RowReadBackAsWritten) {
    SlotResult r;
    r.slotStartUtcMs = 1797343800000;
    r.band = 2;
    r.beacon = 5;
    r.heard = true;
    // Values with more decimals than the row keeps, so that rounding shows: -17.26 becomes -17.3,
    // the exact tie -41.25 becomes -41.2, and -99.95 carries over into -100.0.
    r.snrDb = -17.26;
    r.steps = 2;
    r.dashDb = {-17.04, -27.0, -41.25, -60};
    r.offsetHz = -99.95;
    r.offsetMs = 312.4;
    const std::string row = SlotTableRow(r);
    EXPECT_EQ(row, "2026-12-15T14:10:00Z\t21.150\tVK6RBP\t1\t-17.3\t2\t-17.0\t-27.0\t-41.2\t-60."
                   "0\t-100.0\t312.4");
    const auto back = ParseSlotTableRow(row);
    // Stops the test here on a refused row, since the lines below dereference the result.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->slotStartUtcMs, r.slotStartUtcMs);
    EXPECT_EQ(back->band, r.band);
    EXPECT_EQ(back->beacon, r.beacon);
    EXPECT_EQ(back->heard, r.heard);
    EXPECT_EQ(back->steps, r.steps);
    // What comes back is the rounded number from the text, not the -17.26 that went in.
    EXPECT_DOUBLE_EQ(back->snrDb, -17.3);
    EXPECT_DOUBLE_EQ(back->dashDb[3], -60);
    EXPECT_DOUBLE_EQ(back->offsetHz, -100);
    EXPECT_DOUBLE_EQ(back->offsetMs, 312.4);
    // Rounding happens once: a row parsed and written again must not drift.
    EXPECT_EQ(SlotTableRow(*back), row);
    EXPECT_TRUE(ParseSlotTableRow(row + "\r")) << "a line ending from another system";
}

TEST(SlotTable, MalformedRowsRefused) {
    const std::string good =
        "2026-12-15T14:10:00Z\t14.100\t4U1UN\t1\t-3.0\t3\t-3.1\t-13.0\t-22.9\t-60.0\t12.5\t-40.0";
    // The base row must parse, or the refusals below would prove nothing about the one field
    // changed.
    ASSERT_TRUE(ParseSlotTableRow(good));
    // Rebuilds the good row with one of its twelve fields replaced. At the last field no tab is
    // found, so the substring runs to the end of the row.
    const auto field = [&](int index, const std::string& value) {
        std::string row;
        std::size_t start = 0;
        for (int i = 0; i < 12; ++i) {
            const std::size_t tab = good.find('\t', start);
            const std::string f = good.substr(start, tab == std::string::npos ? tab : tab - start);
            row += (i ? "\t" : "") + (i == index ? value : f);
            start = tab + 1;
        }
        return row;
    };
    // Besides wrong field counts, this covers values that are well formed but not allowed:
    // 14:10:05 is a valid instant but no slot's start, and 5 steps exceed the four dashes. The cut
    // at 40 characters falls right after the SNR, leaving five whole fields.
    for (const std::string& bad :
         {std::string(SlotTableHeader), std::string(), good.substr(0, good.rfind('\t')),
          good + "\t1.0", field(0, "2026-12-15T14:10:05Z"), field(0, "yesterday"),
          field(1, "7.000"), field(2, "N0CALL"), field(3, "2"), field(3, "yes"), field(4, ""),
          field(4, "-3.0dB"), field(5, "5"), field(5, "-1"), field(5, "2.5"), field(8, "nan?"),
          field(11, "1e"), good.substr(0, 40)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseSlotTableRow(bad));
    }
}

// A station's cycles combined, as its day log holds them: the row as written, read back the same
// (no steps, dashes at -60 dB), and any line that is not such a row refused.
TEST(CyclesTable, RowsReadBackAsWrittenAndOthersRefused) {
    // Leaves steps and dash levels at their defaults, as the row has no columns for them.
    const auto combined = [](int band, int beacon, int cycles, int slots, bool heard, double snr,
                             double hz, double ms) {
        CyclesHeard c;
        c.combined.slotStartUtcMs = 1797343800000; // 2026-12-15T14:10:00Z
        c.combined.band = band;
        c.combined.beacon = beacon;
        c.combined.heard = heard;
        c.combined.snrDb = snr;
        c.combined.offsetHz = hz;
        c.combined.offsetMs = ms;
        c.cycles = cycles;
        c.slotsCombined = slots;
        return c;
    };
    // The second row has fewer slots than cycles, and its -0.01 must be written as 0.0 without a
    // minus sign. The third has ten cycles, the most accepted: 11 is refused below.
    const struct {
        CyclesHeard c;
        const char* row;
    } rows[] = {
        {combined(2, 5, 3, 3, true, -17.26, -99.95, 312.4),
         "2026-12-15T14:10:00Z\t21.150\tVK6RBP\t3\t3\t1\t-17.3\t-100.0\t312.4"},
        {combined(0, 0, 5, 4, false, -60, 0, -0.01),
         "2026-12-15T14:10:00Z\t14.100\t4U1UN\t5\t4\t0\t-60.0\t0.0\t0.0"},
        {combined(4, 17, 10, 1, true, 3, 12.5, -40),
         "2026-12-15T14:10:00Z\t28.200\tYV5B\t10\t1\t1\t3.0\t12.5\t-40.0"},
    };
    EXPECT_EQ(CyclesTableHeader,
              "utc\tmhz\tcall\tcycles\tslots\theard\tsnr_db\toffset_hz\toffset_ms");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(CyclesTableRow(r.c), r.row);
        const auto back = ParseCyclesTableRow(r.row);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->combined.slotStartUtcMs, r.c.combined.slotStartUtcMs);
        EXPECT_EQ(back->combined.band, r.c.combined.band);
        EXPECT_EQ(back->combined.beacon, r.c.combined.beacon);
        EXPECT_EQ(back->combined.heard, r.c.combined.heard);
        EXPECT_EQ(back->cycles, r.c.cycles);
        EXPECT_EQ(back->slotsCombined, r.c.slotsCombined);
        EXPECT_EQ(back->combined.steps, 0);
        for (double d : back->combined.dashDb)
            EXPECT_DOUBLE_EQ(d, -60);
        // Also covers the SNR and both offsets, which are not compared directly because the row
        // holds them rounded.
        EXPECT_EQ(CyclesTableRow(*back), r.row);
        EXPECT_TRUE(ParseCyclesTableRow(std::string(r.row) + "\r")) << "a line end from elsewhere";
    }

    const std::string good = rows[0].row;
    const auto field = [&](int index, const std::string& value) {
        std::string row;
        std::size_t start = 0;
        for (int i = 0; i < 9; ++i) {
            const std::size_t tab = good.find('\t', start);
            const std::string f = good.substr(start, tab == std::string::npos ? tab : tab - start);
            row += (i ? "\t" : "") + (i == index ? value : f);
            start = tab + 1;
        }
        return row;
    };
    // Checks the helper itself: putting the last field's own value back must give the same row, or
    // the rows below could be refused for a fault in how they were built.
    ASSERT_EQ(field(8, "312.4"), good);
    // Cycles must be a whole number from 1 to 10, and slots at least 1 and no more than the
    // cycles: the good row has 3 cycles, so 4 slots are refused. The cut at 30 characters ends
    // inside the call sign.
    for (const std::string& bad :
         {std::string(CyclesTableHeader), std::string(), good.substr(0, good.rfind('\t')),
          good + "\t1.0", good.substr(0, 30), field(0, "2026-12-15T14:10:05Z"), field(1, "7.000"),
          field(2, "N0CALL"), field(3, "0"), field(3, "11"), field(3, "3.0"), field(3, ""),
          field(4, "0"), field(4, "4"), field(4, "-1"), field(5, "2"), field(6, "-17.3dB"),
          field(7, "nan?"), field(8, "1e"),
          // A slot's row is not a row of combined cycles.
          std::string("2026-12-15T14:10:00Z\t14.100\t4U1UN\t1\t-3.0\t3\t-3.1\t-13.0\t-22.9\t-60."
                      "0\t12.5\t-40."
                      "0")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseCyclesTableRow(bad));
    }
}

} // namespace
