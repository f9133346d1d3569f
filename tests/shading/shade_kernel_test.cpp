// SPDX-License-Identifier: GPL-3.0-or-later
#include "shading/shade_kernel.h"
#include "shading_rule/shading_rule.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// The three bytes lie in the order blue, green, red with nothing between them, the same order as
// in a map row, so a pixel can be copied into a row as 3 raw bytes.
struct Pixel {
    std::uint8_t blue, green, red;
    bool operator==(const Pixel&) const = default;
};

// A map of plain bytes, each row `bytesPerLine` long; padding bytes are set to detect writes.
struct Map {
    int width, height;
    std::ptrdiff_t bytesPerLine;
    std::vector<std::uint8_t> bytes;

    // The one byte past the last row gives even a map with no rows a buffer of its own, and its
    // 0xA5 changes if shading writes beyond the end. With w = 0, h = 5 and padding 4 the buffer
    // holds 4 * 5 + 1 = 21 bytes.
    Map(int w, int h, int padding = 0)
        : width(w), height(h), bytesPerLine(3 * std::ptrdiff_t(w) + padding),
          bytes(std::size_t(bytesPerLine * h) + 1, 0xA5) {}
    std::uint8_t* top() { return bytes.data(); }
    std::uint8_t* row(int r) { return top() + r * bytesPerLine; }
    // Row and column are not checked, so they must lie inside the map. Not const, because row()
    // hands out a writable pointer; that is why tests copy a const Map before reading from it.
    Pixel pixelAt(int r, int c) {
        const std::uint8_t* p = row(r) + 3 * c;
        return {p[0], p[1], p[2]};
    }
    void fill(Pixel p) {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                std::memcpy(row(r) + 3 * c, &p, 3);
    }
    // Equal seeds give equal bytes. Only the 3 * width colour bytes of a row are drawn; its
    // padding keeps 0xA5.
    void randomise(std::uint64_t seed) {
        std::mt19937_64 random(seed);
        for (int r = 0; r < height; ++r)
            for (std::ptrdiff_t i = 0; i < 3 * std::ptrdiff_t(width); ++i)
                row(r)[i] = std::uint8_t(random());
    }
};

// The map is taken by value and shaded in place, so the caller's map stays plain and can be given
// to the rule as well.
Map shadedByKernel(Map map, const SunPosition& sun) {
    ShadeMap(map.top(), map.bytesPerLine, map.width, map.height, sun);
    return map;
}

Map shadedByRule(Map map, const SunPosition& sun) {
    ReferenceShadeMap(map.top(), map.bytesPerLine, map.width, map.height, sun);
    return map;
}

// Days counted so that 1970-01-01 is day 25569, the fraction being the time of day. 1718971200000
// ms is 19895.5 days, which gives 45464.5, noon on 2024-06-21.
double utcNowOf(std::int64_t utcMs) {
    return double(utcMs) / 86400000.0 + 25569.0;
}
// Fraction of the UTC day in [0, 1) for instants from 1970 on; a negative utcMs would give a
// negative remainder.
double utcTimeOfDayOf(std::int64_t utcMs) {
    return double(utcMs % 86400000) / 86400000.0;
}

// Row 225, column 450 is (0 N, 0 E). With this sun its x is exactly `x`: cos H = 1, cos lat = 1
// and sin lat = 0.
SunPosition sunGivingX(long double x) {
    return {0.0L, 0.0L, x, 0.0L};
}

// Finds an x whose asinl is exactly -0.3L. The sine of -0.3 is rounded and may miss by a few ulps,
// so x moves one ulp at a time, up while asinl(x) is too low and down otherwise. It gives up after
// 64 steps, so the caller must check the result. The volatile start makes sinl work on a value
// read at run time.
long double exactPreimageOfMinus03() {
    const volatile long double start = -0.3L;
    long double x = sinl(start);
    for (int step = 0; step < 64 && asinl(x) != -0.3L; ++step)
        x = nextafterl(x, asinl(x) < -0.3L ? 2.0L : -2.0L);
    return x;
}

} // namespace

TEST(ShadeKernel, PixelRule) {
    const long double minus03 = exactPreimageOfMinus03();
    ASSERT_EQ(asinl(minus03), -0.3L);
    const long double tiny = std::numeric_limits<long double>::denorm_min();
    const long double justOverOne = nextafterl(1.0L, 2.0L);
    const Pixel sample{200, 101, 51}, extremes{255, 1, 0};
    const Pixel sampleTwilight{200, 101, 25}, sampleNight{100, 50, 25};
    const Pixel extremesNight{127, 0, 0};
    // Twilight halves red only, 51 to 25; night halves all three, 200, 101, 51 to 100, 50, 25. The
    // two cases just outside [-1, 1] stand for rounding in x, where asinl without a clamp would
    // give NaN.
    const struct {
        const char* what;
        long double x;
        Pixel sample, extremes;
    } cases[] = {
        {"altitude exactly 0: day", 0.0L, sample, extremes},
        {"altitude -0: day", -0.0L, sample, extremes},
        {"just below the horizon: twilight", -tiny, sampleTwilight, extremes},
        {"altitude exactly -0.3: twilight", minus03, sampleTwilight, extremes},
        {"just below -0.3: night", nextafterl(minus03, -2.0L), sampleNight, extremesNight},
        {"sun overhead: day", 1.0L, sample, extremes},
        {"x a hair over 1 (beneath the sun): day", justOverOne, sample, extremes},
        {"sun underfoot: night", -1.0L, sampleNight, extremesNight},
        {"x a hair under -1 (opposite the sun): night", -justOverOne, sampleNight, extremesNight},
    };
    for (const auto& c : cases) {
        // The smallest map that still contains row 225 and column 450, the pixel whose x is known
        // exactly.
        Map map(451, 226);
        map.fill(sample);
        std::memcpy(map.row(225) + 3 * 449, &extremes, 3);
        const SunPosition sun = sunGivingX(c.x);
        const Map kernel = shadedByKernel(map, sun);
        const Map rule = shadedByRule(map, sun);
        EXPECT_EQ(Map(kernel).pixelAt(225, 450), c.sample) << c.what;
        EXPECT_EQ(Map(rule).pixelAt(225, 450), c.sample) << c.what;
        // Column 449 lies off 0 E, so its x need not be exactly the case's; the kernel is held to
        // the rule there, not to a fixed colour.
        EXPECT_EQ(Map(kernel).pixelAt(225, 449), Map(rule).pixelAt(225, 449)) << c.what;
    }
}

// Halving drops the remainder, whatever the byte.
TEST(ShadeKernel, HalvingEveryByte) {
    for (int v = 0; v < 256; ++v) {
        const std::uint8_t b = std::uint8_t(v), half = std::uint8_t(v >> 1);
        Map map(451, 226);
        map.fill({b, b, b});
        // asin(-0.1) is about -0.1002, between -0.3 and 0, so only red is halved; asin(-0.5) is
        // about -0.52, so all three are. A byte of 255 becomes 127.
        EXPECT_EQ(shadedByKernel(map, sunGivingX(-0.1L)).pixelAt(225, 450), (Pixel{b, b, half}))
            << v;
        EXPECT_EQ(shadedByKernel(map, sunGivingX(-0.5L)).pixelAt(225, 450),
                  (Pixel{half, half, half}))
            << v;
    }
}

// 2024-06-21 12:00 UTC on a 900 x 450 map.
TEST(ShadeKernel, SolsticeRows) {
    Map map(900, 450);
    const Pixel plain{200, 101, 51}, twilight{200, 101, 25}, night{100, 50, 25};
    map.fill(plain);
    Map shaded = shadedByKernel(map, ComputeSunPosition(45464.5, 0.5));
    for (int c = 0; c < 900; ++c) {
        EXPECT_EQ(shaded.pixelAt(0, c), plain) << "row 0, column " << c;
        EXPECT_EQ(shaded.pixelAt(449, c), night) << "row 449, column " << c;
        // From west to east: night 0 to 180, twilight 181 to 227, day 228 to 677, twilight 678 to
        // 724, night 725 to 899.
        const Pixel expected = c <= 180 || c >= 725   ? night
                               : c <= 227 || c >= 678 ? twilight
                                                      : plain;
        EXPECT_EQ(shaded.pixelAt(225, c), expected) << "row 225, column " << c;
    }
}

// The limits on x stand exactly where asinl crosses 0 and -0.3, ulp by ulp around them.
TEST(ShadeKernel, LimitsOnXAreExact) {
    const AltitudeLimits& limits = AltitudeLimitsOnX();
    const struct {
        long double limit, altitude;
    } cases[] = {{limits.belowHorizon, 0.0L}, {limits.night, -0.3L}};
    for (const auto& c : cases) {
        long double x = c.limit;
        // Go 20000 representable values below the limit; the next loop climbs 40000, so it passes
        // the limit itself halfway, where x < limit must turn false.
        for (int i = 0; i < 20000; ++i)
            x = nextafterl(x, -2.0L);
        for (int i = 0; i < 40000; ++i, x = nextafterl(x, 2.0L))
            ASSERT_EQ(asinl(std::clamp(x, -1.0L, 1.0L)) < c.altitude, x < c.limit)
                << "x = " << x << " around the limit for " << c.altitude;
    }
    EXPECT_EQ(limits.belowHorizon, 0.0L);
}

// Bit for bit the rule's result, at random instants over 1990-2060. The rule costs a cosl and an
// asinl per pixel, so each instant compares 16 random rows of the whole map; a few whole maps
// are compared below.
TEST(ShadeKernel, MatchesTheRuleAtRandomInstants) {
    constexpr std::int64_t from = 631152000000;   // 1990-01-01 00:00 UTC
    constexpr std::int64_t until = 2556143999999; // 2060-12-31 23:59:59.999 UTC
    std::mt19937_64 random(20240621);
    Map map(900, 450);
    map.randomise(1);
    for (int instant = 0; instant < 1000; ++instant) {
        // Both ends can be drawn. The engine's seed is fixed, so a failing instant comes up again
        // on the next run.
        const std::int64_t utcMs = std::uniform_int_distribution(from, until)(random);
        const SunPosition sun = ComputeSunPosition(utcNowOf(utcMs), utcTimeOfDayOf(utcMs));
        Map kernel = shadedByKernel(map, sun);
        for (int sample = 0; sample < 16; ++sample) {
            const int r = std::uniform_int_distribution(0, 449)(random);
            // The row is copied from the unshaded map, not from the kernel's result, since the
            // rule shades in place and a second shading would halve bytes twice.
            std::vector<std::uint8_t> rule(map.row(r), map.row(r) + 3 * 900);
            ReferenceShadeRow(rule.data(), r, 900, sun);
            ASSERT_EQ(0, std::memcmp(kernel.row(r), rule.data(), rule.size()))
                << "utcMs " << utcMs << ", row " << r;
        }
    }
}

TEST(ShadeKernel, MatchesTheRuleOnWholeMaps) {
    std::mt19937_64 random(45464);
    // Padding makes a row longer than its pixels: 333 columns take 999 bytes in a row of 1002, so
    // a kernel that stepped by 3 * width would drift from the second row on.
    const struct {
        const char* what;
        int width, height, padding;
        std::int64_t utcMs;
    } cases[] = {
        {"900 x 450, 2024-03-20 03:06", 900, 450, 0, 1710903960000},
        {"900 x 450, 2024-06-21 12:00", 900, 450, 0, 1718971200000},
        {"900 x 450, 1999-12-31 23:59:59.999", 900, 450, 0, 946684799999},
        {"900 x 450, 2060-12-21 18:30", 900, 450, 0, 2555087400000},
        {"smaller, 333 x 123, padded rows", 333, 123, 3, 1718971200000},
        {"larger, 1999 x 1001 past both edges", 1999, 1001, 1, 1734780000000},
        {"one pixel", 1, 1, 0, 1718971200000},
        {"one column", 1, 450, 0, 1718971200000},
        {"one row", 900, 1, 0, 1718971200000},
    };
    for (const auto& c : cases) {
        Map map(c.width, c.height, c.padding);
        map.randomise(random());
        const SunPosition sun = ComputeSunPosition(utcNowOf(c.utcMs), utcTimeOfDayOf(c.utcMs));
        // The whole buffers are compared, so a write to padding or to the byte after the last row
        // fails the test too.
        EXPECT_EQ(shadedByKernel(map, sun).bytes, shadedByRule(map, sun).bytes) << c.what;
    }
}

// No rows or no columns: nothing to shade and nothing touched.
TEST(ShadeKernel, EmptyMaps) {
    const SunPosition sun = ComputeSunPosition(45464.5, 0.5);
    // With no rows and no columns a null map is allowed, as it must never be read.
    ShadeMap(nullptr, 0, 0, 0, sun);
    // The 0 x 5 map still has 4 padding bytes in each of its rows, and the 5 x 0 map has just the
    // one byte after the end; all must keep their value.
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}}) {
        Map map(w, h, 4);
        const std::vector<std::uint8_t> before = map.bytes;
        ShadeMap(map.top(), map.bytesPerLine, w, h, sun);
        EXPECT_EQ(map.bytes, before) << w << " x " << h;
    }
}
