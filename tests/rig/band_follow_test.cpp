// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacons/beacons.h"
#include "rig/band_follow.h"
#include "rig/rigctld_client.h"

#include <gtest/gtest.h>
#include <vector>

// Checks, with fixed tables and no connection, the steps that lead from a rigctld reply to a
// selected band. A reply line is parsed into hertz, the frequency is matched to a band index, and
// BandFollower compares successive readings to decide whether to select a band. Each step returns
// an empty optional when it has no result. The parser for the server's address is tested
// separately at the end.
TEST(BandFollow, FrequenciesAreTheTabsLabels) {
    // "14.100 MHz" is 14 100 000 Hz: the label's digits are the frequency in kHz.
    for (int band = 0; band < BandCount; ++band) {
        std::string kHz;
        for (char c : BandLabels[std::size_t(band)])
            if (c >= '0' && c <= '9')
                kHz += c;
        // Multiplying by 1000 is right only for labels with three decimals: "14.100" gives 14100
        // and so 14'100'000 Hz, but "14.1" would give 141'000.
        EXPECT_EQ(BandFrequenciesHz[band], std::stoll(kHz) * 1000) << band;
    }
}

// The whole line has to be a plain decimal number. A trailing point, a fraction of zeros and a
// final carriage return are accepted; a sign, a leading space, a unit, an exponent or a hex prefix
// is not. Zero is a valid reading, distinct from no result.
TEST(BandFollow, ParseFrequencyReply) {
    const struct {
        const char* line;
        std::optional<std::int64_t> hz;
    } cases[] = {
        {"14100000", 14'100'000},
        {"145000000", 145'000'000},
        {"28200000.000000", 28'200'000},
        {"7074000.", 7'074'000},
        {"14100000\r", 14'100'000},
        {"0", 0},
        {"999999999999", 999'999'999'999},
        {"1000000000000", std::nullopt}, // 13 digits: no receiver, and no overflow either
        {"", std::nullopt},
        {"RPRT -5", std::nullopt},
        {"-14100000", std::nullopt},
        {"14100000 Hz", std::nullopt},
        {"14.1e6", std::nullopt},
        {"0x1000", std::nullopt},
        {" 14100000", std::nullopt},
        {".5", std::nullopt},
        {"Frequency: 14100000", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseFrequencyReply(c.line), c.hz) << '"' << c.line << '"';
    // The parser gives the same empty result for an error report as for garbage, so this second
    // check is what tells the two apart.
    EXPECT_TRUE(IsErrorReport("RPRT -5"));
    EXPECT_FALSE(IsErrorReport("14100000"));
}

// A band reaches 5'000 Hz to either side of its beacon frequency, both ends included: around
// 14'100'000 that is 14'095'000 to 14'105'000, and one hertz further out belongs to no band.
TEST(BandFollow, BandAtFrequency) {
    const struct {
        std::int64_t hz;
        std::optional<int> band;
    } cases[] = {
        {14'100'000, 0},
        {14'095'000, 0},
        {14'105'000, 0},
        {14'094'999, std::nullopt},
        {14'105'001, std::nullopt},
        {18'110'000, 1},
        {21'150'000, 2},
        {21'154'321, 2},
        {24'930'000, 3},
        {24'925'000, 3},
        {28'200'000, 4},
        {28'205'000, 4},
        {28'205'001, std::nullopt},
        {7'074'000, std::nullopt},
        {0, std::nullopt},
        {145'000'000, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BandAtFrequency(c.hz), c.band) << c.hz;
}

// Readings one after another, and the band each one selects (-1: the tabs are left alone).
TEST(BandFollow, FollowsArrivalsOnly) {
    const struct {
        const char* what;
        std::vector<std::int64_t> readings;
        // One entry for each reading, at the same index. With 18'110'000, 18'110'000 and
        // 18'112'000 the first reading selects band 1; the others are still within it and give -1,
        // so a tab chosen by hand in the meantime is kept.
        std::vector<int> selected;
    } cases[] = {
        {"first reading on a band", {18'110'000}, {1}},
        {"staying on a band selects once", {18'110'000, 18'110'000, 18'112'000}, {1, -1, -1}},
        {"elsewhere leaves the tab", {7'074'000, 145'000'000}, {-1, -1}},
        {"band to band", {14'100'000, 21'150'000, 28'200'000}, {0, 2, 4}},
        {"band, away, back again", {14'100'000, 7'074'000, 14'100'000}, {0, -1, 0}},
        {"edge of the band and just off it", {24'935'000, 24'935'001, 24'935'000}, {3, -1, 3}},
    };
    for (const auto& c : cases) {
        // The follower remembers where the last reading was, so each case starts with a new one.
        // Leaving a band clears that memory: 24'935'001 is one hertz outside band 3, and the
        // return to 24'935'000 selects 3 again.
        BandFollower follower;
        for (std::size_t i = 0; i < c.readings.size(); ++i)
            EXPECT_EQ(follower.Reading(c.readings[i]).value_or(-1), c.selected[i])
                << c.what << ", reading " << i;
    }
}

// The port may be left out and is then 4532; if a colon announces one, it must be a number from 1
// to 65535. An IPv6 address needs brackets, which are removed from the stored host, because in
// "::1:4532" the port could not be told from the address.
TEST(BandFollow, ParseRigctldAddress) {
    const struct {
        const char* text;
        std::optional<RigctldAddress> address;
    } cases[] = {
        {"localhost:4532", RigctldAddress{"localhost", 4532}},
        {"127.0.0.1:4533", RigctldAddress{"127.0.0.1", 4533}},
        {"shack-pi", RigctldAddress{"shack-pi", 4532}},
        {"[::1]:4600", RigctldAddress{"::1", 4600}},
        {"[::1]", RigctldAddress{"::1", 4532}},
        {"radio.example:65535", RigctldAddress{"radio.example", 65535}},
        {"localhost:", std::nullopt},
        {":4532", std::nullopt},
        {"localhost:0", std::nullopt},
        {"localhost:65536", std::nullopt},
        {"localhost:45x", std::nullopt},
        {"localhost:-1", std::nullopt},
        {"::1:4532", std::nullopt},
        {"[::1", std::nullopt},
        {"[::1]4532", std::nullopt},
        {"host name:4532", std::nullopt},
        {"tcp://localhost:4532", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseRigctldAddress(c.text), c.address) << '"' << c.text << '"';
}
