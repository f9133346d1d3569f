// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacons/station_texts.h"

#include <gtest/gtest.h>

namespace {

// Checks the station texts at fixed moments, which are built as milliseconds since local midnight:
// 0:02:59.999 becomes 179999.
constexpr std::int64_t local(int h, int m, int s, int ms = 0) {
    return ((h * 60 + m) * 60 + s) * std::int64_t(1000) + ms;
}

} // namespace

// The station on each of the five bands at the edges of the cycle and of the day.
TEST(StationTexts, StationOnEachBand) {
    // Each higher band is one station behind: in the cycle's last slot band 0 has station 17 and
    // band 4 station 13. A day holds 480 whole 180 s cycles, so 23:59:55 gives the same row, and
    // at midnight band 1 wraps back to 17.
    const struct {
        std::int64_t at;
        const char* bands[5];
    } cases[] = {
        {local(0, 2, 59, 999),
         {"YV5B — Caracas", "OA4B — Lima", "LU4AA — Buenos Aires", "CS3B — Santo da Serra",
          "OH2B — Karkkila"}},
        {local(23, 59, 55),
         {"YV5B — Caracas", "OA4B — Lima", "LU4AA — Buenos Aires", "CS3B — Santo da Serra",
          "OH2B — Karkkila"}},
        {local(0, 0, 0),
         {"4U1UN — New York", "YV5B — Caracas", "OA4B — Lima", "LU4AA — Buenos Aires",
          "CS3B — Santo da Serra"}},
    };
    for (const auto& c : cases)
        for (int band = 0; band < 5; ++band)
            EXPECT_EQ(StationOnBandText(band, c.at), c.bands[band]) << c.at << " band " << band;
}

TEST(StationTexts, MarkerTimeLeft) {
    const struct {
        int index;
        // Whole seconds elapsed are taken from 10, so 12:34:56.500, second 6, leaves 4, and the
        // count runs from 10 to 1, never 0.
        std::int64_t at;
        const char* text;
    } cases[] = {
        {2, local(12, 35, 0), "W6WX — 10 s left in its slot"},
        {2, local(12, 35, 0, 999), "W6WX — 10 s left in its slot"},
        {2, local(12, 35, 1), "W6WX — 9 s left in its slot"},
        {11, local(12, 34, 56, 500), "5Z4B — 4 s left in its slot"},
        {17, local(23, 59, 59, 999), "YV5B — 1 s left in its slot"},
        {0, local(0, 0, 0), "4U1UN — 10 s left in its slot"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MarkerText(c.index, c.at), c.text) << c.at;
}
