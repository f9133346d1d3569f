// SPDX-License-Identifier: GPL-3.0-or-later
// Cutting the receiver's audio into slots: each slot at its own boundaries from the capture's
// stamps, on the band given for it, across holes, clock jumps and stamps that walk, with plans that
// come late; every whole slot after a hole is measured.

#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "listen/slot_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace {

constexpr std::int64_t firstSlot = 1797343800000; // 2026-12-15T14:10:00Z
constexpr int rate = 12000;
constexpr std::size_t blockSamples = 1234; // about a tenth of a second
constexpr int slots = 4;
constexpr double leadInMs = 1500;         // audio before the first slot
constexpr double keyedAtMs = 60;          // each station's keying start after its slot start
constexpr std::int64_t cycleMs = 180'000; // the schedule repeats: a jump by it keeps the stations
constexpr double always = -std::numeric_limits<double>::infinity();

std::int64_t slotAt(int i) {
    return firstSlot + i * MsPerSlot;
}

int bandZero(int) {
    return 0;
}
int stepUp(int i) {
    return i % BandCount;
}
int zeroThenOne(int i) {
    return i < 2 ? 0 : 1;
}

// Audio from leadInMs before the first slot through `slots` slots and five seconds more (the
// widest search decides a slot four seconds after its end), in which
// slot i's station on band `bandOf(i)` keys at +10 dB, as the receiver heard it.
const std::vector<float>& receiverAudio(int (*bandOf)(int)) {
    static std::map<int (*)(int), std::vector<float>> made;
    std::vector<float>& audio = made[bandOf];
    if (audio.empty()) {
        Settings settings;
        settings.seed = 11;
        BeaconSignal signal(settings);
        for (int i = 0; i < slots; ++i)
            signal.AddStation(leadInMs + i * double(MsPerSlot),
                              {ScheduledCallSign(slotAt(i), bandOf(i)), 10, -40, keyedAtMs});
        audio =
            signal.Render(std::size_t((leadInMs + slots * double(MsPerSlot) + 5000) * rate / 1000));
    }
    return audio;
}

struct PlanGiven {
    int slot;
    int band;
    double fromMs;  // the receiver there, after the slot start
    double givenMs; // told when the audio reached this far after the slot start
};

struct Expected {
    int slot;
    bool measured;
    int band = 0;
    std::int64_t stampedMs = 0; // the slot found this far off its true start (a clock jump)
    double offsetMs = keyedAtMs;
};

struct Case {
    const char* what;
    int (*bandOf)(int) = bandZero;
    std::optional<int> steady = 0; // the receiver's band throughout; nothing: hopping
    std::vector<PlanGiven> plans = {};
    // Times are true ones, from the first slot's start.
    double holeAtMs = 0, holeMs = 0; // audio not delivered
    double silentFromMs = 0;         // digital silence from then on (0: none)
    double jumpAtMs = 0, jumpMs = 0; // the stamps step by this
    double walkMsPerS = 0;           // the stamps walk away from the truth
    double delayMs = 0;              // the audio is this late: stamped so much after the truth
    SearchWindow window = {};        // where the cutter searches at first
    // ...and from when this many slots were decided on (as a delay tracker would).
    int windowChangedAfter = -1;
    SearchWindow changedTo = {};
    double tuneAtMs = 0; // steady: the receiver goes to band 1 then (0: never)
    std::vector<Expected> expected = {};
    double toleranceMs = 8;
};

// Feeds the audio in blocks as the capture would stamp them, telling plans and tunes on the way.
std::vector<SlotResult> run(const Case& c, SlotCutter& cutter) {
    const std::vector<float>& audio = receiverAudio(c.bandOf);
    if (c.steady)
        cutter.Tune(*c.steady, always);
    cutter.SetWindow(c.window);
    std::vector<PlanGiven> plans = c.plans;
    std::vector<SlotResult> out;
    const auto trueMs = [](std::size_t k) { return double(k) * 1000 / rate - leadInMs; };
    const auto stampOf = [&](double t) {
        return double(firstSlot) + t + c.walkMsPerS * (t + leadInMs) / 1000 +
               (c.jumpMs != 0 && t >= c.jumpAtMs ? c.jumpMs : 0) + c.delayMs;
    };
    bool tuned = false;
    for (std::size_t at = 0; at < audio.size();) {
        std::size_t n = std::min(blockSamples, audio.size() - at);
        const double t = trueMs(at);
        for (auto p = plans.begin(); p != plans.end();)
            if (t >= double(slotAt(p->slot) - firstSlot) + p->givenMs) {
                cutter.Plan(slotAt(p->slot), p->band, double(slotAt(p->slot)) + p->fromMs);
                p = plans.erase(p);
            } else {
                ++p;
            }
        if (c.tuneAtMs != 0 && !tuned && t >= c.tuneAtMs) {
            cutter.Tune(1, double(firstSlot) + c.tuneAtMs);
            tuned = true;
        }
        // Blocks end where a hole or a jump begins.
        for (const double edge : {c.holeAtMs, c.holeAtMs + c.holeMs, c.jumpAtMs, c.silentFromMs})
            if (edge > t && edge < trueMs(at + n))
                n = std::min(n, std::size_t(std::ceil((edge + leadInMs) * rate / 1000)) - at);
        if (c.holeMs > 0 && t >= c.holeAtMs && t < c.holeAtMs + c.holeMs) {
            at += n;
            continue;
        }
        const std::vector<float> silence(n, 0.0f);
        const bool silent = c.silentFromMs != 0 && t >= c.silentFromMs;
        for (const SlotResult& r :
             cutter.Feed({silent ? silence.data() : audio.data() + at, n}, stampOf(t)))
            out.push_back(r);
        if (c.windowChangedAfter >= 0 && out.size() == std::size_t(c.windowChangedAfter))
            cutter.SetWindow(c.changedTo);
        at += n;
    }
    return out;
}

} // namespace

TEST(SlotCutter, EachSlotAtItsOwnBoundaries) {
    const auto all = [](int band = 0) {
        std::vector<Expected> e;
        for (int i = 0; i < slots; ++i)
            e.push_back({i, true, band});
        return e;
    };
    const std::vector<Case> cases = {
        {.what = "steady, whole", .expected = all()},
        // A hole is kept: the keying after it sits where it was.
        {.what = "100 ms hole in the middle",
         .holeAtMs = 10'000 + 5000,
         .holeMs = 100,
         .expected = all()},
        // A short hole at the start (the capture's timing corrected) costs little; a longer one
        // leaves the call sign unheard.
        {.what = "100 ms hole at a slot's start",
         .holeAtMs = 10'000 + 100,
         .holeMs = 100,
         .expected = all()},
        {.what = "300 ms hole at a slot's start",
         .holeAtMs = 10'000 + 100,
         .holeMs = 300,
         .expected = {{0, true}, {1, false}, {2, true}, {3, true}}},
        // Every whole slot after the audio comes back is measured.
        {.what = "the source gone for 4 s",
         .holeAtMs = 10'000 + 3000,
         .holeMs = 4000,
         .expected = {{0, true}, {1, false}, {2, true}, {3, true}}},
        {.what = "the source gone across a slot boundary",
         .holeAtMs = 10'000 + 8500,
         .holeMs = 2000,
         .expected = {{0, true}, {1, false}, {2, false}, {3, true}}},
        // The capture's timing corrected by a little: no hole, nothing lost; the slots after it
        // where the new stamps put them.
        {.what = "stamps stray 15 ms",
         .jumpAtMs = 10'000 + 5000,
         .jumpMs = 15,
         .expected = {{0, true},
                      {1, true},
                      {2, true, 0, 0, keyedAtMs + 15},
                      {3, true, 0, 0, keyedAtMs + 15}}},
        // A clock set back or ahead by a whole cycle of the schedule: the same stations, stamped
        // a cycle off, each measured from the new time on.
        {.what = "clock back a cycle",
         .jumpAtMs = 20'000 + 3000,
         .jumpMs = -double(cycleMs),
         .expected = {{0, true}, {1, true}, {3, true, 0, -cycleMs}}},
        {.what = "clock ahead a cycle",
         .jumpAtMs = 20'000 + 3000,
         .jumpMs = double(cycleMs),
         .expected = {{0, true}, {1, true}, {3, true, 0, cycleMs}}},
        // Stamps that walk 3 ms a second from the samples' count: each slot where its stamps put
        // it, not where the count from the first block would.
        {.what = "stamps walking",
         .walkMsPerS = 3,
         .expected = {{0, true, 0, 0, keyedAtMs + 4.5},
                      {1, true, 0, 0, keyedAtMs + 34.5},
                      {2, true, 0, 0, keyedAtMs + 64.5},
                      {3, true, 0, 0, keyedAtMs + 94.5}},
         .toleranceMs = 15},
        // Audio late, searched where the window says: each slot cut from its window's start and
        // decided once the audio reaches its end moved by the delay; the offset includes it.
        {.what = "audio 250 ms late",
         .delayMs = 250,
         .window = {.delayMs = 250},
         .expected = all()},
        {.what = "a late window", .delayMs = 4500, .window = {.delayMs = 4500}, .expected = all()},
        {.what = "a wide reach",
         .delayMs = 1500,
         .window = {.reachMs = MaxSearchMs},
         .expected = all()},
        // The source gone a second after a widely searched slot's end: that slot is searched as
        // far as its audio runs on.
        {.what = "a wide reach, the source gone after the slot",
         .holeAtMs = 10'000 + 1000,
         .holeMs = 4000,
         .window = {.reachMs = MaxSearchMs},
         .expected = {{0, true}, {1, false}, {2, true}, {3, true}}},
        {.what = "a wide reach, silence after the last slot",
         .silentFromMs = 40'000 + 1000,
         .window = {.reachMs = MaxSearchMs},
         .expected = all()},
        // Searched widely until the delay is known, then closely: no slot lost on the way.
        {.what = "a window change",
         .delayMs = 1500,
         .window = {.reachMs = MaxSearchMs},
         .windowChangedAfter = 1,
         .changedTo = {.delayMs = 1500},
         .expected = all()},
        // The receiver retuned by hand in the middle of slot 1: that slot is neither band's.
        {.what = "steady band changed mid-slot",
         .bandOf = zeroThenOne,
         .tuneAtMs = 10'000 + 5000,
         .expected = {{0, true}, {1, false}, {2, true, 1}, {3, true, 1}}},
        // Band hopping: each planned slot on its own band; slot 2 was not reached, not planned.
        {.what = "hopping, a band per slot",
         .bandOf = stepUp,
         .steady = std::nullopt,
         .plans = {{0, 0, -300, -280}, {1, 1, -300, -280}, {3, 3, -300, -280}},
         .expected = {{0, true, 0}, {1, true, 1}, {2, false}, {3, true, 3}}},
        // Plans that come late: after the slot start, after its end, too long after its end.
        {.what = "hopping, late plans",
         .bandOf = stepUp,
         .steady = std::nullopt,
         .plans = {{0, 0, -300, 900}, {1, 1, -300, 10'000 + 1000}, {2, 2, -300, 10'000 + 2500}},
         .expected = {{0, true, 0}, {1, true, 1}, {2, false}}},
        // A slow receiver read back after the slot began: measured from then, up to a tenth late.
        {.what = "hopping, read back after the start",
         .bandOf = stepUp,
         .steady = std::nullopt,
         .plans = {{0, 0, 400, 400}, {1, 1, 900, 900}, {2, 2, 1200, 1200}, {3, 3, -300, -300}},
         .expected = {{0, true, 0}, {1, true, 1}, {2, false}, {3, true, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SlotCutter cutter(rate, 700);
        const std::vector<SlotResult> results = run(c, cutter);
        std::size_t measured = 0;
        for (const Expected& e : c.expected) {
            SCOPED_TRACE(e.slot);
            const auto r = std::find_if(results.begin(), results.end(), [&](const SlotResult& r) {
                return r.slotStartUtcMs == slotAt(e.slot) + e.stampedMs;
            });
            ASSERT_EQ(r != results.end(), e.measured);
            if (!e.measured)
                continue;
            ++measured;
            EXPECT_EQ(r->band, e.band);
            EXPECT_EQ(Beacons[std::size_t(r->beacon)].CallSign,
                      ScheduledCallSign(slotAt(e.slot), e.band));
            EXPECT_TRUE(r->heard);
            EXPECT_NEAR(r->snrDb, 10, 1.5);
            EXPECT_NEAR(r->offsetMs, e.offsetMs + c.delayMs, c.toleranceMs);
            EXPECT_NEAR(r->offsetHz, -40, 3);
        }
        EXPECT_EQ(results.size(), measured) << "results only for the slots expected";
        EXPECT_EQ(cutter.Pending(), 0u);
    }
}

TEST(SlotCutter, NoBandNoWaitingForEverAndSettingsChecked) {
    EXPECT_THROW(SlotCutter(rate, 5900), std::invalid_argument);
    EXPECT_THROW(SlotCutter(96000, 700), std::invalid_argument);
    // Nothing known of the band: nothing measured, and nothing waits for ever.
    SlotCutter cutter(rate, 700);
    const std::vector<float> noise(blockSamples, 0.5f);
    std::size_t results = 0;
    for (int i = 0; i < 600; ++i)
        results += cutter.Feed(noise, double(firstSlot) + i * 1e3 * blockSamples / rate).size();
    EXPECT_EQ(results, 0u);
    EXPECT_GE(cutter.SlotsNotMeasured(), 5);
}

// Learned offsets searched on their own band only, and each slot's fit maps left with the
// window's delay as their centre (what the learner counts starts from).
TEST(SlotCutter, NarrowSearchByBandAndFitMapsAtTheDelay) {
    Case c{.what = "late audio, band 1 from slot 2",
           .bandOf = zeroThenOne,
           .delayMs = 1800,
           .window = {.delayMs = 1800}};
    c.tuneAtMs = 2 * double(MsPerSlot) + 50; // slot 2 measured from then
    SlotCutter cutter(rate, 700);
    cutter.SetNarrowSearch(0, {.on = true, .offsetHz = -40, .offsetMs = keyedAtMs});
    cutter.KeepFitMaps(true);
    const std::vector<SlotResult> results = run(c, cutter);
    const std::vector<SlotFitMaps> maps = cutter.TakeFitMaps();
    ASSERT_EQ(results.size(), std::size_t(slots));
    ASSERT_EQ(maps.size(), results.size());
    EXPECT_EQ(results.back().band, 1);
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        const SlotResult& r = results[i];
        const FitMap& wide = maps[i].Wide();
        EXPECT_TRUE(r.heard);
        EXPECT_EQ(wide.slotStartUtcMs, r.slotStartUtcMs);
        EXPECT_EQ(wide.band, r.band);
        EXPECT_EQ(wide.beacon, r.beacon);
        EXPECT_NEAR(wide.centreMs, 1800, 1);
        EXPECT_GT(wide.rows, 0);
        // The narrow search ran on band 0 only: the map about it is there only.
        EXPECT_EQ(maps[i].signs.front().near.rows > 0, r.band == 0);
    }
    EXPECT_TRUE(cutter.TakeFitMaps().empty()) << "taken once";
}
