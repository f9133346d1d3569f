// SPDX-License-Identifier: GPL-3.0-or-later
// The 19 clips byte by byte: layout, Morse decoded back from the samples, the tone cue.
#include "beacons/beacons.h"
#include "morse_reference.h"
#include "sound/clip_store.h"
#include "sound/wave_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Checks the clips FindClip returns against the table below, in stages: name lookup, the bytes
// around the samples, then the sound itself. For the sound, samplesOf turns the data bytes into
// numbers, stretchesOf groups them into runs of tone and silence, and decodeMorse reads the runs
// back as text to compare with the row's call sign. The helpers read at fixed offsets, so they
// hold for the 44-byte header that the layout test pins down. A last test damages a good clip and
// expects ReadWaveImage to refuse it.
struct Row {
    const char* name;
    const char* callSign;
    int bits;
    int samples;
    int before;
    int after;
};
// clip, call sign, bits, samples, silence before and after (samples)
constexpr Row identifications[] = {
    {"W1", "4U1UN", 16, 23808, 0, 1152},   {"W2", "VE8AT", 8, 19576, 181, 2115},
    {"W3", "W6WX", 8, 21318, 264, 2238},   {"W4", "KH6WO", 8, 25009, 299, 2054},
    {"W5", "ZL6B", 8, 21286, 293, 2177},   {"W6", "VK6RBP", 8, 29855, 494, 2097},
    {"W7", "JA2IGY", 8, 30634, 569, 2033}, {"W8", "RR9O", 8, 22074, 316, 2174},
    {"W9", "VR2HK", 8, 24534, 280, 1598},  {"W10", "4S7B", 8, 20674, 530, 2096},
    {"W11", "ZS6DN", 8, 21776, 348, 1844}, {"W12", "5Z4B", 8, 21095, 312, 1967},
    {"W13", "4X6TU", 8, 24461, 414, 2927}, {"W14", "OH2B", 8, 21906, 433, 1889},
    {"W15", "CS3B", 8, 20472, 429, 1995},  {"W16", "LU4AA", 8, 21286, 352, 2118},
    {"W17", "OA4B", 8, 19813, 326, 2207},  {"W18", "YV5B", 8, 20294, 326, 1152},
};
// Equals the sum of the stretches expected of the tone cue: four dashes of 5760 plus silences of
// 2919, 2780, 2772 and 5760.
constexpr int toneSamples = 37271;

// 880 Hz at 7040 samples/s, one cycle per level; the 16-bit clip has only the full level.
constexpr std::array<std::array<int, 8>, 4> cycles8 = {{
    {39, 1, 39, 128, 217, 255, 217, 128},
    {61, 32, 61, 128, 194, 223, 194, 128},
    {83, 64, 83, 128, 172, 191, 172, 128},
    {101, 89, 101, 128, 154, 166, 154, 128},
}};
// The full 8-bit level moved to a zero midpoint and scaled by 256: (255 - 128) * 256 = 32512 and
// (217 - 128) * 256 = 22784.
constexpr std::array<int, 8> cycle16 = {-22784, -32512, -22784, 0, 22784, 32512, 22784, 0};

// Little-endian: bytes 80 1B 00 00 (hex) give 7040. The top byte is widened to unsigned before its
// shift, since as an int it could reach the sign bit. The caller keeps at + 3 inside the span.
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
// The result is unsigned, so samplesOf casts it back for signed samples: -22784 is stored as A700
// hex and reads here as 42752.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}
// Chunk names have no terminating zero, so the length of four is given explicitly.
std::string id(std::span<const std::uint8_t> b, std::size_t at) {
    return {reinterpret_cast<const char*>(b.data() + at), 4};
}

// Samples as numbers: 8-bit unsigned or 16-bit signed little-endian.
std::vector<int> samplesOf(std::span<const std::uint8_t> clip) {
    const int bits = u16(clip, 34);
    const std::size_t n = u32(clip, 40);
    std::vector<int> out;
    // Steps by bytes per sample: the 47616 data bytes of W1 give 23808 values. A pad byte lies
    // beyond n and is not read.
    for (std::size_t i = 0; i < n; i += std::size_t(bits / 8))
        out.push_back(bits == 8 ? clip[44 + i] : std::int16_t(u16(clip, 44 + i)));
    return out;
}

// A stretch of one level's whole cycles (level >= 0) or of silence (level -1).
struct Stretch {
    // An index into cycles8, so 0 is the loudest and 3 the faintest.
    int level;
    int length;
    bool operator==(const Stretch&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Stretch.
void PrintTo(const Stretch& s, std::ostream* os) {
    *os << (s.level < 0 ? std::string("silence") : "level " + std::to_string(s.level)) << " x "
        << s.length;
}

// Walks the samples once, merging neighbours of the same level: a dot of 48 cycles becomes {0,
// 384}. The lengths add up to the sample count unless a failure ends the walk early.
std::vector<Stretch> stretchesOf(const std::vector<int>& s, int bits) {
    const int silence = bits == 8 ? 128 : 0;
    auto cycleAt = [&](std::size_t i) {
        for (int level = 0; level < (bits == 8 ? 4 : 1); ++level) {
            const auto& c = bits == 8 ? cycles8[std::size_t(level)] : cycle16;
            // The bound is tested first, so a cycle cut off by the end of the samples is not
            // compared and does not match.
            if (i + 8 <= s.size() && std::equal(c.begin(), c.end(), s.begin() + long(i)))
                return level;
        }
        return -1;
    };
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i < s.size();) {
        const int level = cycleAt(i);
        // A tone that breaks off mid-cycle or changes phase ends up here, because its next sample
        // neither starts a whole cycle nor rests at the midpoint.
        if (level < 0 && s[i] != silence) {
            ADD_FAILURE() << "sample " << i << " is " << s[i] << ", neither silence nor a cycle";
            return stretches;
        }
        // A matched cycle is skipped whole, because its own midpoint samples (128 or 0) would
        // otherwise count as silence. Silence goes sample by sample, so it may have any length,
        // such as 181.
        const int step = level < 0 ? 1 : 8;
        if (stretches.empty() || stretches.back().level != level)
            stretches.push_back({level, 0});
        stretches.back().length += step;
        i += std::size_t(step);
    }
    return stretches;
}

// The text keyed by full-level tones of 384 (dot) and 1152 (dash) samples with gaps of 384
// between elements and 1152 between characters; anything else fails.
std::string decodeMorse(const std::vector<Stretch>& stretches) {
    // The elements of the current character collect in code until a gap of 1152 closes it; "....-"
    // then becomes 4. The caller must first strip the silence around the message, whose lengths
    // would fail here or close a character too many.
    std::string text, code;
    for (const Stretch& r : stretches) {
        if (r.level == 0 && (r.length == 384 || r.length == 1152)) {
            code += r.length == 384 ? '.' : '-';
        } else if (r.level == -1 && r.length == 1152) {
            text += MorseLetter(code);
            // A gap of 384 merely separates elements and needs no action. Tones at the fainter
            // levels fail, as do odd lengths.
            code.clear();
        } else if (!(r.level == -1 && r.length == 384)) {
            ADD_FAILURE() << "a run of " << r.length << " at level " << r.level;
        }
    }
    // No gap follows the last character, so it is still waiting in code.
    return text + MorseLetter(code);
}

} // namespace

TEST(ClipStore, FindsNamesIgnoringLetterCase) {
    const struct {
        const char* asked;
        const char* found; // nullptr: none
    } cases[] = {
        {"t", "T"},       {"T", "T"},     {"w1", "W1"},   {"W1", "W1"},    {"w7", "W7"},
        {"w10", "W10"},   {"w18", "W18"}, {"W18", "W18"}, {"w0", nullptr}, {"w19", nullptr},
        {"w01", nullptr}, {"w", nullptr}, {"", nullptr},  {"t ", nullptr}, {"tt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const std::span<const std::uint8_t> clip = FindClip(c.asked);
        if (!c.found) {
            EXPECT_TRUE(clip.empty());
            continue;
        }
        ASSERT_FALSE(clip.empty());
        // Compares addresses, not contents: both spellings must lead to the same stored bytes.
        EXPECT_EQ(clip.data(), FindClip(c.found).data());
        // The number in the name picks the clip: its data length differs from every other's.
        if (c.found[0] == 'W') {
            // Dividing the data size by the block align gives samples for either width: 47616 / 2
            // = 23808 for W1. Skipping the W leaves the number, so "W10" selects index 9.
            EXPECT_EQ(u32(clip, 40) / u16(clip, 32),
                      std::uint32_t(identifications[std::stoi(c.found + 1) - 1].samples));
        }
    }
}

TEST(Clips, HeaderDataPadAndInfoTrailer) {
    std::vector<Row> all(std::begin(identifications), std::end(identifications));
    // The tone cue shares the layout; its call sign and silences are not looked at in this test.
    all.push_back({"T", "", 8, toneSamples, 0, 0});
    for (const Row& row : all) {
        SCOPED_TRACE(row.name);
        const std::span<const std::uint8_t> clip = FindClip(row.name);
        const std::size_t align = std::size_t(row.bits / 8);
        const std::size_t n = std::size_t(row.samples) * align;
        // RIFF chunks start at even offsets, so odd data gets one extra byte: T has 37271 data
        // bytes, one pad byte and a total size of 44 + 37271 + 1 + 28 = 37344.
        const std::size_t pad = n % 2;
        // Stops the test on a wrong or empty clip before the reads below, which rely on this size.
        ASSERT_EQ(clip.size(), 44 + n + pad + 28);
        EXPECT_EQ(id(clip, 0), "RIFF");
        // The RIFF size leaves out its own name and size field, 8 bytes together.
        EXPECT_EQ(u32(clip, 4), clip.size() - 8);
        EXPECT_EQ(id(clip, 8), "WAVE");
        EXPECT_EQ(id(clip, 12), "fmt ");
        EXPECT_EQ(u32(clip, 16), 16u);
        EXPECT_EQ(u16(clip, 20), 1);
        EXPECT_EQ(u16(clip, 22), 1);
        EXPECT_EQ(u32(clip, 24), 7040u);
        EXPECT_EQ(u32(clip, 28), 7040u * align);
        EXPECT_EQ(u16(clip, 32), align);
        EXPECT_EQ(u16(clip, 34), row.bits);
        EXPECT_EQ(id(clip, 36), "data");
        // The recorded size excludes the pad byte, although the RIFF size includes it.
        EXPECT_EQ(u32(clip, 40), n);
        if (pad) {
            EXPECT_EQ(clip[44 + n], 0);
        }
        const std::size_t list = 44 + n + pad;
        EXPECT_EQ(id(clip, list), "LIST");
        // INFO, ISFT and the inner size field take 4 bytes each and the text 8, which makes 20;
        // the LIST name and size bring the trailer to 28.
        EXPECT_EQ(u32(clip, list + 4), 20u);
        EXPECT_EQ(id(clip, list + 8), "INFO");
        EXPECT_EQ(id(clip, list + 12), "ISFT");
        EXPECT_EQ(u32(clip, list + 16), 8u);
        EXPECT_EQ(std::memcmp(clip.data() + list + 20, "Halvaro", 8), 0); // with its zero

        const std::optional<WaveView> wave = ReadWaveImage(clip);
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->format.bitsPerSample, row.bits);
        EXPECT_EQ(wave->format.samplesPerSecond, 7040);
        // The view must point into the clip itself rather than at a copy.
        EXPECT_EQ(wave->samples.data(), clip.data() + 44);
        EXPECT_EQ(wave->samples.size(), n);
    }
}

TEST(Clips, IdentificationIsTheRowsCallSignInMorse) {
    for (std::size_t i = 0; i < std::size(identifications); ++i) {
        const Row& row = identifications[i];
        SCOPED_TRACE(row.name);
        // Ties the table's order to that of Beacons: row i must describe beacon i.
        ASSERT_EQ(Beacons[i].CallSign, std::string_view(row.callSign));
        const std::vector<int> samples = samplesOf(FindClip(row.name));
        ASSERT_EQ(samples.size(), std::size_t(row.samples));
        std::vector<Stretch> stretches = stretchesOf(samples, row.bits);
        // Guarantees that a stretch is left for back() and pop_back() after the leading silence is
        // erased.
        ASSERT_GE(stretches.size(), 2u);
        // W1 starts directly with a tone, so it has no leading stretch to remove.
        if (row.before > 0) {
            EXPECT_EQ(stretches.front(), (Stretch{-1, row.before}));
            stretches.erase(stretches.begin());
        }
        EXPECT_EQ(stretches.back(), (Stretch{-1, row.after}));
        // The closing silence would not decode: 2115 samples is no Morse gap, and the 1152 of W1
        // would pass for the end of a character.
        stretches.pop_back();
        EXPECT_EQ(decodeMorse(stretches), row.callSign);
    }
}

TEST(Clips, ToneCueIsFourDashesFadingInFourSteps) {
    const std::vector<int> samples = samplesOf(FindClip("T"));
    ASSERT_EQ(samples.size(), std::size_t(toneSamples));
    // A dash here is 5760 samples, or 720 cycles, five times the Morse dash, so the stretches are
    // compared directly instead of being decoded.
    const std::vector<Stretch> expected = {{0, 5760}, {-1, 2919}, {1, 5760}, {-1, 2780},
                                           {2, 5760}, {-1, 2772}, {3, 5760}, {-1, 5760}};
    EXPECT_EQ(stretchesOf(samples, 8), expected);
}

TEST(WaveImage, RefusesWhatIsNotAPlayablePcmWave) {
    // An 8-bit mono clip with 19576 data bytes, so a block align of 2 contradicts its format, and
    // keeping 1000 data bytes leaves its data size pointing past the end.
    const std::span<const std::uint8_t> good = FindClip("w2");
    const struct {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        std::size_t keep; // bytes kept from the start
    } cases[] = {
        {"not RIFF", 0, 'X', good.size()},        {"not WAVE", 8, 'X', good.size()},
        {"not PCM", 20, 3, good.size()},          {"12 bits", 34, 12, good.size()},
        {"block align", 32, 2, good.size()},      {"no data chunk", 36, 'X', good.size()},
        {"data past the end", 0, 'R', 44 + 1000}, {"too short", 0, 'R', 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bad(good.begin(), good.begin() + long(c.keep));
        // The two truncated cases write the R that is already there, so the shortened length is
        // their sole defect. The offset must stay below keep.
        bad[c.at] = c.value;
        EXPECT_FALSE(ReadWaveImage(bad));
    }
}
