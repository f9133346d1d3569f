// SPDX-License-Identifier: GPL-3.0-or-later
// The receiver's band for listening: rigctld's while its readings come, none while hopping, else
// the band chosen; each change told once, a change read from rigctld dated a reading back.

#include "app/receiver_band_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

constexpr std::int64_t readEveryMs = 1000;
constexpr std::int64_t on14 = 14'100'000, on21 = 21'150'000, offBands = 7'030'000;

struct Step {
    const char* what;
    std::int64_t atMs;
    std::optional<int> choose = std::nullopt;
    std::optional<std::int64_t> readHz = std::nullopt;
    std::optional<bool> hopping = std::nullopt;
    std::optional<int> band;     // measured then
    bool told;                   // a change told to the cutter...
    std::int64_t toldFromMs = 0; // ...from this instant
};

} // namespace

TEST(ReceiverBandRule, RigctldThenHopperThenChoice) {
    const std::vector<Step> steps = {
        {"nothing read: the band chosen (the first band)", 0, {}, {}, {}, 0, true, 0},
        {"the same, told once", 500, {}, {}, {}, 0, false},
        {"chosen by the user", 1000, 2, {}, {}, 2, true, 1000},
        {"rigctld reads 21 MHz: dated a reading back", 2000, {}, on21, {}, 2, false},
        {"rigctld reads 14 MHz", 3000, {}, on14, {}, 0, true, 2000},
        {"a choice while rigctld answers changes nothing measured", 3500, 4, {}, {}, 0, false},
        {"the reading still fresh", 6000, {}, {}, {}, 0, false},
        {"the reading too old: the choice", 6001, {}, {}, {}, 4, true, 5001},
        {"rigctld off the beacon bands: none", 7000, {}, offBands, {}, std::nullopt, true, 6000},
        {"hopping: none, each slot planned", 8000, {}, on14, true, std::nullopt, false},
        {"hopping, a reading changes nothing", 8500, {}, on21, {}, std::nullopt, false},
        {"hopping off: rigctld's again, dated a reading back", 9000, {}, {}, false, 2, true, 8000},
        {"hopping off, the reading gone stale: the choice", 20'000, {}, {}, {}, 4, true, 19'000},
    };
    ReceiverBandRule rule(readEveryMs);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.choose)
            rule.Choose(*s.choose);
        if (s.readHz)
            rule.Read(*s.readHz, s.atMs);
        if (s.hopping)
            rule.SetHopping(*s.hopping);
        EXPECT_EQ(rule.At(s.atMs), s.band);
        const auto change = rule.Follow(s.atMs);
        ASSERT_EQ(change.has_value(), s.told);
        if (change) {
            EXPECT_EQ(change->band, s.band);
            EXPECT_EQ(change->fromUtcMs, double(s.toldFromMs));
        }
    }
    EXPECT_EQ(rule.Chosen(), 4);
    // A cutter made afresh is told the band whatever it is.
    rule.TellAfresh();
    const auto again = rule.Follow(20'500);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->band, 4);
}
