// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/noise_front_end.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

// How the noise is found
// - Short spectra (32 ms, Hann) give each moment's level: the lower half of the frequencies of
//   the flat band, each first divided by its own frequency's typical level, so that a keyed
//   station, a carrier or a filter's slope does not move it. Its median over half a second follows
//   an AGC or a step in the noise floor; a moment far above the slot's typical level for less
//   than 200 ms is a burst of static, blanked. Bursts are looked for in the audio flattened
//   (whitened) first as well: a hum comb puts some of a line in every frequency of a short
//   spectrum, and a burst read against line and noise together reads ten times weaker. Digital
//   silence is marked too.
// - Longer spectra (128 ms) of the levelled audio give each frequency's noise: the 20th
//   percentile over time (a keyed station is silent more than that share of the slot), scaled to
//   the mean of an exponential. Dividing by it whitens the audio.
namespace {

constexpr double pi = std::numbers::pi;
constexpr int shortSize = 16;
constexpr int shortHop = 8;
constexpr int longSize = NoiseBins;
constexpr int longHop = NoiseBins / 2;
constexpr double flatHz = 200;
constexpr double burstRatio = 10;      // a moment this far above the level is a burst...
constexpr double longestBurstMs = 200; // ...when it lasts no longer than this
constexpr int burstGuard = 8;          // samples blanked either side of a burst
// A burst is flat: a moment whose strongest frequency stands this far above the rest holds a
// strong tone, whose own key clicks raise the rest.
constexpr double toneOverLevel = 30;
constexpr double clickReachMs = 50;
constexpr double levelSpanMs = 1000;  // a median over this: it keeps a step in the level sharp
constexpr double noiseQuantile = 0.2; // and an exponential's 20th percentile is -ln(0.8) its mean
const double quantileToMean = 1 / -std::log(1 - noiseQuantile);
constexpr double stopBandFloor = 1e-3;     // 30 dB
constexpr double levelStepMs = 100;        // a step in the level: this far either side...
constexpr double levelStepRatio = 3;       // ...it differs by more than this (5 dB)
constexpr std::ptrdiff_t stepBlanked = 40; // samples either side of it left out
constexpr std::size_t endRinging = 48;     // samples
constexpr int smoothBins = 8;              // either side: about 60 Hz
constexpr int edgeBins = 2;                // either side, at a filter's edge: about 15 Hz
constexpr double lineRatio = 1.5;          // a bin this far off its neighbours is a line or an edge

std::vector<double> hann(int n) {
    std::vector<double> w(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        w[std::size_t(i)] = 0.5 - 0.5 * std::cos(2 * pi * (i + 0.5) / n);
    return w;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    const auto at = std::size_t(std::clamp(q * double(v.size() - 1), 0.0, double(v.size() - 1)));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(at), v.end());
    return v[at];
}

double binHz(int k, int n, double rate) {
    return (k < n / 2 ? k : k - n) * rate / n;
}

// Power spectra of blocks of `size` every `hop` samples, Hann windowed, scaled so that white
// noise of unit variance gives 1 in every bin. A block touching a sample not `usable` is left out
// (empty).
std::vector<std::vector<double>> blockSpectra(std::span<const Complex> x,
                                              const std::vector<std::uint8_t>& usable, int size,
                                              int hop) {
    Fft& fft = ThreadFft(size);
    const std::vector<double> w = hann(size);
    double energy = 0;
    for (double v : w)
        energy += v * v;
    std::vector<std::vector<double>> out;
    for (std::size_t at = 0; at + std::size_t(size) <= x.size(); at += std::size_t(hop)) {
        std::vector<double> p;
        bool ok = true;
        for (int i = 0; i < size && ok; ++i)
            ok = usable[at + std::size_t(i)] != 0;
        if (ok) {
            for (int i = 0; i < size; ++i)
                fft.In()[i] = x[at + std::size_t(i)] * float(w[std::size_t(i)]);
            fft.Run();
            p.resize(std::size_t(size));
            for (int i = 0; i < size; ++i)
                p[std::size_t(i)] = double(std::norm(fft.Out()[i])) / energy;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Each bin's noise: the low quantile over the blocks that have a spectrum, as a mean.
std::vector<double> noiseOfBins(const std::vector<std::vector<double>>& spectra, int size,
                                const std::vector<double>* level = nullptr) {
    std::vector<double> noise(static_cast<std::size_t>(size), 0.0);
    for (int k = 0; k < size; ++k) {
        std::vector<double> v;
        for (std::size_t b = 0; b < spectra.size(); ++b)
            if (!spectra[b].empty())
                v.push_back(spectra[b][std::size_t(k)] / (level ? (*level)[b] : 1.0));
        noise[std::size_t(k)] = quantile(std::move(v), noiseQuantile) * quantileToMean;
    }
    return noise;
}

// The mean of the lowest `j` of sorted values, over what it is for unit exponentials: the level
// of noise whatever j is.
double lowestMean(const std::vector<double>& sorted, std::size_t j) {
    const std::size_t m = sorted.size();
    double sum = 0, expected = 0, ith = 0;
    for (std::size_t i = 0; i < j; ++i) {
        sum += sorted[i];
        ith += 1.0 / double(m - i); // the (i+1)th smallest of m exponentials, on average
        expected += ith;
    }
    return std::max(sum / expected, 1e-30);
}

// Each bin's noise is known only to some 20 % from one slot; whitening by that error would make
// some frequencies noisier than the thresholds allow for. So a bin takes the running median of its
// neighbours (a filter's slope is followed, a line is not), unless it stands clearly above it (a
// carrier, a hum line) or below it. Below, it takes the median of its nearest neighbours only: a
// filter's edge is followed as closely, but a bin that came out low by chance (one or two a slot)
// is not whitened by its own error, which would leave its frequencies half as noisy again as the
// rest and call them keying far more often than the thresholds allow.
std::vector<double> smoothUnlessLine(const std::vector<double>& noise) {
    const int n = int(noise.size());
    const auto medianAround = [&](int k, int reach) {
        std::vector<double> around;
        for (int d = -reach; d <= reach; ++d)
            around.push_back(std::log(noise[std::size_t((k + d + n) % n)]));
        return std::exp(quantile(std::move(around), 0.5));
    };
    std::vector<double> out(noise.size());
    for (int k = 0; k < n; ++k) {
        const double typical = medianAround(k, smoothBins);
        const double own = noise[std::size_t(k)];
        out[std::size_t(k)] = own > lineRatio * typical   ? own
                              : own * lineRatio < typical ? medianAround(k, edgeBins)
                                                          : typical;
    }
    return out;
}

// Each short block's level (0 where it has no spectrum): the mean of the lower half of the
// frequencies at the typical noise, each first divided by its own frequency's typical level; and
// of the lowest quarter. A carrier, a hum line or a station keying through the slot raises its
// own frequencies, and would lower the level between its keying.
struct BlockLevels {
    std::vector<double> noise; // each frequency's typical level
    std::vector<double> half, quarter;
};

BlockLevels blockLevels(const std::vector<std::vector<double>>& spectra, double baseRateHz) {
    BlockLevels l;
    l.noise = noiseOfBins(spectra, shortSize);
    std::vector<int> flat;
    std::vector<double> flatNoise;
    for (int k = 0; k < shortSize; ++k)
        if (std::abs(binHz(k, shortSize, baseRateHz)) <= flatHz && l.noise[std::size_t(k)] > 0) {
            flat.push_back(k);
            flatNoise.push_back(l.noise[std::size_t(k)]);
        }
    {
        const double typicalNoise = quantile(flatNoise, 0.5);
        std::vector<int> typical;
        for (int k : flat)
            if (l.noise[std::size_t(k)] < 1.33 * typicalNoise &&
                l.noise[std::size_t(k)] > 0.75 * typicalNoise)
                typical.push_back(k);
        if (typical.size() >= 5)
            flat = typical;
    }
    l.half.assign(spectra.size(), 0.0);
    l.quarter.assign(spectra.size(), 0.0);
    for (std::size_t b = 0; b < spectra.size(); ++b) {
        if (spectra[b].empty() || flat.empty())
            continue;
        std::vector<double> v;
        for (int k : flat)
            v.push_back(spectra[b][std::size_t(k)] / l.noise[std::size_t(k)]);
        std::sort(v.begin(), v.end());
        l.half[b] = lowestMean(v, (v.size() + 1) / 2);
        l.quarter[b] = lowestMean(v, std::max<std::size_t>(1, v.size() / 4));
    }
    return l;
}

// `x` divided at each frequency by the square root of that frequency's noise, found over the
// blocks all `usable` (x is zero elsewhere): where it holds noise and steady lines, white. Empty
// when too few blocks are usable to tell.
std::vector<Complex> flattened(std::span<const Complex> x, const std::vector<std::uint8_t>& usable) {
    const auto longSpectra = blockSpectra(x, usable, longSize, longHop);
    int longBlocks = 0;
    for (const auto& s : longSpectra)
        longBlocks += !s.empty();
    if (longBlocks < 10)
        return {};
    std::vector<double> noiseByBin = noiseOfBins(longSpectra, longSize);
    // A filter's stop band is lifted no more than this: far below the noise, what is left there is
    // the filters' own leakage and ringing, not noise to whiten.
    const double medianNoise = quantile(noiseByBin, 0.5);
    if (!(medianNoise > 0))
        return {};
    for (double& v : noiseByBin)
        v = std::max(v, medianNoise * stopBandFloor);
    noiseByBin = smoothUnlessLine(noiseByBin);
    std::vector<double> logNoiseByBin;
    for (double v : noiseByBin)
        logNoiseByBin.push_back(std::log(v));

    const std::size_t n = x.size();
    const int size = FftSizeAtLeast((int(n) + longSize * 2 + 511) / 512 * 512);
    Fft& forward = ThreadFft(size);
    Fft& backward = ThreadFft(size, FFTW_BACKWARD);
    forward.Clear();
    std::copy(x.begin(), x.end(), forward.In());
    forward.Run();
    // Between the bins' centres the gain follows a straight line in log power.
    for (int k = 0; k < size; ++k) {
        double f = double(k < size / 2 ? k : k - size) / size * longSize; // in noise bins
        f = f < 0 ? f + longSize : f;
        const int lo = int(std::floor(f)) % longSize;
        const int hi = (lo + 1) % longSize;
        const double u = f - std::floor(f);
        const double logNoise =
            (1 - u) * logNoiseByBin[std::size_t(lo)] + u * logNoiseByBin[std::size_t(hi)];
        backward.In()[k] = forward.Out()[k] * float(std::exp(-0.5 * logNoise) / size);
    }
    backward.Run();
    return {backward.Out(), backward.Out() + n};
}

} // namespace

CleanBaseband CleanUp(std::span<const Complex> z, double baseRateHz) {
    CleanBaseband c;
    const std::size_t n = z.size();
    c.valid.assign(n, 1);
    c.silent.assign(n, 0);
    c.levelled.assign(n, Complex{});
    c.whitened.assign(n, Complex{});
    if (n < std::size_t(longSize) * 8)
        return c;

    // Digital silence: exact zeros throughout a short block (the decimating filters leave no
    // zero otherwise).
    for (std::size_t at = 0; at + shortSize <= n; at += shortSize / 2) {
        bool zero = true;
        for (int i = 0; i < shortSize && zero; ++i)
            zero = z[at + std::size_t(i)] == Complex{};
        if (zero)
            std::fill_n(c.silent.begin() + std::ptrdiff_t(at), shortSize, 1);
    }
    for (std::size_t i = 0; i < n; ++i)
        c.valid[i] = !c.silent[i];

    // Each moment's level.
    const auto shortSpectra = blockSpectra(z, c.valid, shortSize, shortHop);
    const BlockLevels asCame = blockLevels(shortSpectra, baseRateHz);
    // Bursts are read where steady lines are flattened into the noise: in a short spectrum every
    // frequency of a hum comb holds some of a line, and a burst read against noise and line
    // together reads far weaker than it is. (The flattening rings at the ends.)
    const std::vector<Complex> flatAudio = flattened(z, c.valid);
    if (flatAudio.empty())
        return c;
    std::vector<std::uint8_t> burstUsable = c.valid;
    for (std::size_t i = 0; i < endRinging; ++i)
        burstUsable[i] = burstUsable[n - 1 - i] = 0;
    const BlockLevels lineless =
        blockLevels(blockSpectra(flatAudio, burstUsable, shortSize, shortHop), baseRateHz);
    const std::size_t blocks = shortSpectra.size();
    std::vector<double> rawLevel(blocks, 0.0), burstLevel(blocks, 0.0);
    std::vector<bool> toneAbove(blocks, false);
    std::vector<double> present, presentBurst;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (asCame.half[b] == 0)
            continue;
        // Where a strong tone stands out above its own frequency's typical power (a keyed one: a
        // steady line holds that power all the time), only the lowest quarter: its key clicks
        // raise the rest. Against the level read without the lines too: a burst read against
        // them reads weaker, and its strongest frequency would seem a tone.
        double strongest = 0;
        for (int k = 0; k < shortSize; ++k)
            if (std::abs(binHz(k, shortSize, baseRateHz)) <= flatHz &&
                asCame.noise[std::size_t(k)] > 0)
                strongest = std::max(strongest, shortSpectra[b][std::size_t(k)] /
                                                    asCame.noise[std::size_t(k)]);
        toneAbove[b] = strongest > toneOverLevel * std::max(asCame.half[b], lineless.half[b]);
        rawLevel[b] = toneAbove[b] ? asCame.quarter[b] : asCame.half[b];
        present.push_back(rawLevel[b]);
        burstLevel[b] = toneAbove[b] ? lineless.quarter[b] : lineless.half[b];
        if (burstLevel[b] > 0)
            presentBurst.push_back(burstLevel[b]);
    }
    if (present.size() < 16 || presentBurst.size() < 16)
        return c;
    const double typical = quantile(present, 0.5);
    for (double& v : rawLevel)
        v /= typical;
    const double typicalBurst = quantile(presentBurst, 0.5);
    for (double& v : burstLevel)
        v /= typicalBurst;

    // Moments beside a strong tone: its key clicks, where the tone itself is weak, fall there.
    {
        std::vector<bool> near(blocks, false);
        const int reach = int(std::lround(clickReachMs / 1000 * baseRateHz / shortHop));
        for (std::size_t b = 0; b < blocks; ++b)
            if (toneAbove[b])
                for (std::ptrdiff_t k = std::ptrdiff_t(b) - reach; k <= std::ptrdiff_t(b) + reach;
                     ++k)
                    if (k >= 0 && k < std::ptrdiff_t(blocks))
                        near[std::size_t(k)] = true;
        toneAbove = std::move(near);
    }
    // Bursts: runs of blocks far above the typical level, short enough not to be a new level; in
    // either reading (the audio as it came places a burst's ends more closely).
    const int longestBurstBlocks = int(longestBurstMs / 1000 * baseRateHz / shortHop);
    const std::vector<double> asCameLevel = rawLevel;
    for (const std::vector<double>* reading :
         std::array<const std::vector<double>*, 2>{&asCameLevel, &burstLevel})
        for (std::size_t b = 0; b < blocks;) {
            const auto loud = [&](std::size_t k) {
                return (*reading)[k] > burstRatio && !toneAbove[k];
            };
            if (!loud(b)) {
                ++b;
                continue;
            }
            std::size_t e = b;
            while (e < blocks && loud(e))
                ++e;
            if (int(e - b) <= longestBurstBlocks) {
                const std::ptrdiff_t from = std::ptrdiff_t(b * shortHop) - burstGuard;
                const std::ptrdiff_t to =
                    std::ptrdiff_t((e - 1) * shortHop + shortSize) + burstGuard;
                for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, from);
                     i < std::min<std::ptrdiff_t>(std::ptrdiff_t(n), to); ++i)
                    c.valid[std::size_t(i)] = 0;
                for (std::size_t k = b; k < e; ++k)
                    rawLevel[k] = 0; // left out of the level below
            }
            b = e;
        }

    // The level at each moment, from the blocks within half a second of it.
    const int span = std::max(1, int(levelSpanMs / 1000 * baseRateHz / shortHop / 2));
    // Every few blocks (the median moves slowly), the same between.
    constexpr std::size_t every = 4;
    std::vector<double> level(blocks, 1.0);
    std::vector<double> v;
    for (std::size_t b = 0; b < blocks; b += every) {
        v.clear();
        for (std::ptrdiff_t k = std::ptrdiff_t(b) - span; k <= std::ptrdiff_t(b) + span; ++k)
            if (k >= 0 && k < std::ptrdiff_t(blocks) && rawLevel[std::size_t(k)] > 0)
                v.push_back(rawLevel[std::size_t(k)]);
        const double median = v.empty() ? 0 : quantile(v, 0.5);
        std::fill_n(level.begin() + std::ptrdiff_t(b), std::min(every, blocks - b), median);
    }
    // Blocks without a level (silence, bursts) take the nearest one's.
    for (std::size_t b = 1; b < blocks; ++b)
        if (level[b] == 0)
            level[b] = level[b - 1];
    for (std::size_t b = blocks - 1; b-- > 0;)
        if (level[b] == 0)
            level[b] = level[b + 1];
    // Where the level steps (a band change, audio that resumes, an AGC's attack), the whitening
    // below, which acts over a tenth of a second, would spread the louder side into the quieter:
    // those moments are left out.
    const int stepReach = int(std::lround(levelStepMs / 1000 * baseRateHz / shortHop));
    for (std::size_t b = std::size_t(stepReach); b + std::size_t(stepReach) < blocks; ++b) {
        const double before = level[b - std::size_t(stepReach)],
                     after = level[b + std::size_t(stepReach)];
        if (before > levelStepRatio * after || after > levelStepRatio * before) {
            const std::ptrdiff_t centre = std::ptrdiff_t(b * shortHop + shortSize / 2);
            for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, centre - stepBlanked);
                 i < std::min<std::ptrdiff_t>(std::ptrdiff_t(n), centre + stepBlanked); ++i)
                c.valid[std::size_t(i)] = 0;
        }
    }
    std::vector<float> gain(n, 0.0f);
    std::vector<Complex> usable(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!c.valid[i])
            continue;
        // The block centred nearest to the sample.
        const double centre = (double(i) - (shortSize - 1) / 2.0) / shortHop;
        const auto b = std::size_t(std::clamp(std::lround(centre), 0L, long(blocks - 1)));
        gain[i] = float(1 / std::sqrt(std::max(level[b], 1e-30)));
        c.levelled[i] = z[i] * gain[i];
        usable[i] = z[i];
    }

    // Each frequency's noise, and the audio whitened by it, then levelled. In that order: a
    // level that wavers a little would make a strong carrier waver, and once the carrier is
    // whitened away that wavering would be all that is left of it.
    const std::vector<Complex> whitened = flattened(usable, c.valid);
    if (whitened.empty())
        return c;
    for (std::size_t i = 0; i < n; ++i)
        c.whitened[i] = whitened[i] * gain[i];
    // The whitening rings at the ends of the stretch, where the audio starts and stops at once.
    for (std::size_t i = 0; i < std::min<std::size_t>(n, endRinging); ++i) {
        c.valid[i] = 0;
        c.valid[n - 1 - i] = 0;
        c.whitened[i] = c.whitened[n - 1 - i] = Complex{};
    }
    c.usable = true;
    return c;
}
