// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/clip_synth.h"

#include "sound/wave_image.h"

#include "beacons/keying.h"

#include <cmath>
#include <numbers>

namespace {

// Level factors applied to the full cycle, rounded down.
constexpr std::array<double, ToneLevels> levelFactors = {1.0, 0.75, 0.5, 0.3};
// Leaves room in both formats: around the centre 128 the 8-bit values run from 1 to 255, and times
// 256 the 16-bit peak is 32512.
constexpr int fullAmplitude = 127;

// The full cycle about its centre: a sine that starts at zero and falls, sampled at the end of
// each eighth, truncated toward zero.
std::array<int, SamplesPerCycle> centredCycle() {
    std::array<int, SamplesPerCycle> c{};
    // Gives -89, -127, -89, 0, 89, 127, 89, 0. Sampling at k + 1 puts a zero last, so a tone of
    // whole cycles ends on the centre and meets the silence after it without a step.
    for (int k = 0; k < SamplesPerCycle; ++k)
        c[std::size_t(k)] = int(std::trunc(
            -fullAmplitude * std::sin(2 * std::numbers::pi * (k + 1) / SamplesPerCycle)));
    return c;
}

// A stretch of the clip: `samples` long, a tone at `level` or silence (-1). Tones always hold
// whole cycles and start at the cycle's first value.
struct Segment {
    int samples;
    int level;
};
constexpr int silence = -1;

// Lays the segments end to end as raw sample bytes. Tables are made once up front; each segment
// then restarts at the cycle's first value, which joins smoothly only because tone lengths are
// multiples of SamplesPerCycle (a dot is 48 cycles, a tone dash 720).
std::vector<std::uint8_t> render(const std::vector<Segment>& segments, int bitsPerSample) {
    std::array<std::array<std::uint8_t, SamplesPerCycle>, ToneLevels> cycles8{};
    for (int level = 0; level < ToneLevels; ++level)
        cycles8[std::size_t(level)] = Cycle8(level);
    const auto cycle16 = Cycle16();
    std::vector<std::uint8_t> out;
    for (const Segment& s : segments) {
        for (int i = 0; i < s.samples; ++i) {
            const std::size_t k = std::size_t(i % SamplesPerCycle);
            if (bitsPerSample == 8) {
                // 128 is the zero line of unsigned 8-bit samples. Silence must be tested before
                // the lookup, since -1 is no index.
                out.push_back(s.level == silence ? 128 : cycles8[std::size_t(s.level)][k]);
            } else {
                // The level is not looked at here: a 16-bit tone is always at full level. That
                // suffices for identification clips, which use level 0 only; the tone cue with its
                // four levels is 8-bit.
                const std::uint16_t v = std::uint16_t(s.level == silence ? 0 : cycle16[k]);
                // Low byte first, as wave data requires: -89 * 256 is 0xA700 and goes out as 00
                // A7.
                out.push_back(std::uint8_t(v));
                out.push_back(std::uint8_t(v >> 8));
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> image(const std::vector<Segment>& segments, int bitsPerSample) {
    const std::vector<std::uint8_t> samples = render(segments, bitsPerSample);
    return MakeWaveImage({1, ClipSampleRate, bitsPerSample}, samples, ClipSoftware);
}

} // namespace

std::array<std::uint8_t, SamplesPerCycle> Cycle8(int level) {
    // A level outside 0..3 throws std::out_of_range; a negative one turns into a huge index and
    // does too.
    const double factor = levelFactors.at(std::size_t(level));
    std::array<std::uint8_t, SamplesPerCycle> out{};
    const auto c = centredCycle();
    // The floor is taken after the centre is added, so it rounds down on both sides: at level 1,
    // -89 gives 61.25 and so 61, while 89 gives 194.75 and so 194.
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = std::uint8_t(std::floor(128 + factor * c[k]));
    return out;
}

std::array<std::int16_t, SamplesPerCycle> Cycle16() {
    std::array<std::int16_t, SamplesPerCycle> out{};
    const auto c = centredCycle();
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = std::int16_t(c[k] * 256);
    return out;
}

// Rows 1 to 18: bits per sample, silence before and after (samples).
const std::array<IdentificationLayout, BeaconCount> IdentificationLayouts = {{
    {16, 0, 1152},
    {8, 181, 2115},
    {8, 264, 2238},
    {8, 299, 2054},
    {8, 293, 2177},
    {8, 494, 2097},
    {8, 569, 2033},
    {8, 316, 2174},
    {8, 280, 1598},
    {8, 530, 2096},
    {8, 348, 1844},
    {8, 312, 1967},
    {8, 414, 2927},
    {8, 433, 1889},
    {8, 429, 1995},
    {8, 352, 2118},
    {8, 326, 2207},
    {8, 326, 1152},
}};

// Turns each key run into one segment, so a run of three dots lasts 3 * 384 = 1152 samples. A
// layout silence of 0, as in row 1, is a segment that adds nothing.
std::vector<std::uint8_t> IdentificationClip(std::string_view callSign,
                                             const IdentificationLayout& layout) {
    std::vector<Segment> segments{{layout.silenceBefore, silence}};
    for (const KeyRun& run : CallSignKeying(callSign))
        segments.push_back({run.dots * DotSamples, run.keyDown ? 0 : silence});
    segments.push_back({layout.silenceAfter, silence});
    return image(segments, layout.bitsPerSample);
}

std::vector<std::uint8_t> ToneClip() {
    std::vector<Segment> segments;
    for (int level = 0; level < ToneLevels; ++level) {
        // Gaps stand only between dashes, hence three for four levels: the one before level 1 is
        // entry 0.
        if (level > 0)
            segments.push_back({ToneGapSamples[std::size_t(level - 1)], silence});
        segments.push_back({ToneDashSamples, level});
    }
    segments.push_back({ToneSilenceAfter, silence});
    return image(segments, 8);
}

std::vector<NamedClip> AllClips() {
    std::vector<NamedClip> clips{{"T", ToneClip()}};
    // Rows count from 1, both arrays from 0. Beacons and IdentificationLayouts are paired by
    // position alone, so they must keep the same order.
    for (int row = 1; row <= BeaconCount; ++row)
        clips.push_back({"W" + std::to_string(row),
                         IdentificationClip(Beacons[std::size_t(row - 1)].CallSign,
                                            IdentificationLayouts[std::size_t(row - 1)])});
    return clips;
}
