// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacon_signal/beacon_signal.h"

#include "beacons/beacons.h"
#include "beacons/keying.h"
#include "beacons/schedule.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

constexpr double pi = std::numbers::pi;
// Key edges: a raised cosine over 5 ms centred on each nominal edge, so a key-down interval keeps
// its nominal energy and the tone starts and stops without a click.
constexpr double edgeSeconds = 0.005;
// A fading tap is computed at 100 values per hertz of spread (200 per sigma) and interpolated
// linearly to the audio: the interpolation leaves the spectrum within 0.2 % of a Gaussian.
constexpr double tapValuesPerSpreadHz = 100;

constexpr std::int64_t resyncSamples = 1024;

// A complex product without the library's care for infinities, which costs a call per product.
std::complex<double> Times(std::complex<double> a, std::complex<double> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// xoshiro256** with normal deviates on top: the same numbers from a seed on every platform.
class Gaussian {
public:
    explicit Gaussian(std::uint64_t seed) {
        for (auto& word : s_)
            word = SplitMix(seed);
    }
    double Uniform() { // in (0, 1]
        return (double(Next() >> 11) + 1.0) * 0x1.0p-53;
    }
    double Normal() {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        // Marsaglia's polar form: a point in the unit disc, no trigonometry.
        double u, v, r2;
        do {
            u = 2 * Uniform() - 1;
            v = 2 * Uniform() - 1;
            r2 = u * u + v * v;
        } while (r2 >= 1 || r2 == 0);
        const double f = std::sqrt(-2 * std::log(r2) / r2);
        spare_ = v * f;
        haveSpare_ = true;
        return u * f;
    }

private:
    static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t Next() {
        const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = Rotl(s_[3], 45);
        return result;
    }
    std::uint64_t s_[4];
    double spare_ = 0;
    bool haveSpare_ = false;
};

std::uint64_t DerivedSeed(std::uint64_t seed, std::uint64_t stream) {
    std::uint64_t state = seed ^ (stream * 0xd1b54a32d192ed03ULL);
    SplitMix(state);
    return SplitMix(state);
}

// 0 before the edge, 1 after, a raised cosine within edgeSeconds around it.
double EdgeRise(double sinceEdge) {
    constexpr double half = edgeSeconds / 2;
    if (sinceEdge <= -half)
        return 0;
    if (sinceEdge >= half)
        return 1;
    return 0.5 * (1 + std::sin(pi * sinceEdge / edgeSeconds));
}

struct Segment {
    double start; // seconds on the stream's time
    double end;
    double amplitude;
};

// The keyed amplitude along a transmission, read at non-decreasing times.
class Envelope {
public:
    explicit Envelope(const std::vector<Segment>* segments) : segments_(segments) {}
    double At(double t) {
        const auto& s = *segments_;
        while (next_ < s.size() && t >= s[next_].end + edgeSeconds / 2)
            ++next_;
        if (next_ == s.size())
            return 0;
        const Segment& seg = s[next_];
        if (t <= seg.start - edgeSeconds / 2)
            return 0;
        return seg.amplitude * std::min(EdgeRise(t - seg.start), EdgeRise(seg.end - t));
    }

private:
    const std::vector<Segment>* segments_;
    std::size_t next_ = 0;
};

struct Tap {
    double start = 0; // stream time of values[0]
    double rate = 1;
    std::vector<std::complex<double>> values;
    std::complex<double> At(double t) const {
        const double u = std::clamp((t - start) * rate, 0.0, double(values.size() - 1));
        const auto i = std::min(std::size_t(u), values.size() - 2);
        const double f = u - double(i);
        return values[i] * (1 - f) + values[i + 1] * f;
    }
};

struct Transmission {
    std::vector<Segment> segments;
    double begin = 0; // first and last instants with any signal, stream time
    double end = 0;
    double omega = 0; // rad/s
    double phase = 0;
    bool faded = false;
    double delay = 0;          // the second path's, s
    std::uint64_t tapSeed = 0; // the taps are drawn when first rendered: a day may be queued
    Tap path1, path2;
};

// The impairments' randomness: streams far above the stations' 4 * index + 0..1, one block of
// 2^40 per kind, indexed by the part's position in its list.
constexpr std::uint64_t impairmentStreams = std::uint64_t(1) << 40;
enum ImpairmentKind : std::uint64_t { CarrierStream = 1, HumStream, OtherCwStream, CrashStream };

std::uint64_t ImpairmentSeed(std::uint64_t seed, ImpairmentKind kind, std::size_t index) {
    return DerivedSeed(seed, impairmentStreams * kind + index);
}

double Amplitude(double snrDb) {
    return std::sqrt(2.0 * std::pow(10.0, snrDb / 10.0));
}

// 0 before the edge, 1 after, a raised cosine over `width` seconds centred on it.
double Rise(double sinceEdge, double width) {
    if (sinceEdge <= -width / 2)
        return 0;
    if (sinceEdge >= width / 2)
        return 1;
    return 0.5 * (1 + std::sin(pi * sinceEdge / width));
}

// The whole part of x, dropped: phases of long streams kept to a fraction of a cycle.
double Fraction(double x) {
    return x - std::floor(x);
}

// cos(2 pi (hz t + drift t^2 / 2) + phase) at t = n / rate, sample after sample: a phasor turned
// by a turn that itself turns (the drift), set afresh from the exact phase every resyncSamples
// counted from the stream's start, so a sample is the same however the stream is cut.
class Chirp {
public:
    Chirp(double hz, double driftHzPerS, double phase, double rate)
        : hz_(hz), drift_(driftHzPerS), phase_(phase), rate_(rate),
          turnTurn_(std::polar(1.0, 2 * pi * Fraction(driftHzPerS / (rate * rate)))) {}

    // Makes n the next sample Next() gives.
    void Seek(std::int64_t n) {
        if (n == n_)
            return; // where the last piece left it: the same state a seek would give
        const std::int64_t base = n - n % resyncSamples;
        Sync(base);
        while (n_ < n)
            Step();
    }
    double Next() {
        const double value = z_.real();
        Step();
        return value;
    }

private:
    void Sync(std::int64_t n) {
        const double t = double(n) / rate_;
        n_ = n;
        z_ = std::polar(1.0, 2 * pi * Fraction(hz_ * t + 0.5 * drift_ * t * t) + phase_);
        // The phase advances from n to n + 1 by 2 pi (hz / rate + drift (2n + 1) / (2 rate^2)).
        turn_ = std::polar(
            1.0,
            2 * pi * Fraction(hz_ / rate_ + drift_ * (2 * double(n) + 1) / (2 * rate_ * rate_)));
    }
    void Step() {
        z_ = Times(z_, turn_);
        if (drift_ != 0) // else the turn's turn is exactly 1
            turn_ = Times(turn_, turnTurn_);
        if (++n_ % resyncSamples == 0)
            Sync(n_);
    }
    double hz_, drift_, phase_, rate_;
    std::complex<double> turnTurn_;
    std::complex<double> z_, turn_;
    std::int64_t n_ = -1; // the sample Next() gives; -1: not yet set
};

// A steady tone's amplitude, with its swell read on a grid of swellGridSamples and interpolated
// linearly between (a swell takes seconds; a power of ten per sample would cost more than the
// tone).
constexpr std::int64_t swellGridSamples = 64;

struct CarrierPart {
    Carrier carrier;
    double amplitude;
    Chirp tone;
    double Swell(std::int64_t n, double rate) const {
        // Power in dB: the peak at snrDb, the trough depth below, a sine between.
        const double t = double(n) / rate;
        const double depth = carrier.swellDepthDb;
        return std::pow(10.0,
                        depth / 20 * (0.5 * std::sin(2 * pi * t / carrier.swellPeriodS) - 0.5));
    }
};

// Hum is periodic: at the usual spacings a whole number of periods fills a whole number of
// samples (240 at 12 kHz and 50 Hz), so one stretch is tabulated and read round. Otherwise the
// lines are a bank of phasors, each turned by its line's angle a sample and all summed; like a
// Chirp, set exactly every resyncSamples from the stream's start.
struct HumPart {
    std::vector<double> table;
    // The bank: line k's amplitude, phase at time 0, frequency, and phasor now (re, im) with
    // its turn a sample (c, s).
    std::vector<double> amplitude, phase, hz, re, im, c, s;
    std::int64_t n = -1; // the sample the phasors are at

    void Sync(std::int64_t at, double rate) {
        for (std::size_t k = 0; k < hz.size(); ++k) {
            const std::complex<double> z =
                std::polar(amplitude[k], phase[k] + 2 * pi * Fraction(hz[k] * double(at) / rate));
            re[k] = z.real();
            im[k] = z.imag();
        }
        n = at;
    }
    double Next(double rate) {
        // Four sums: the additions need not wait on each other.
        double sums[4] = {0, 0, 0, 0};
        const std::size_t lines = hz.size();
        for (std::size_t k = 0; k < lines; ++k) {
            sums[k % 4] += re[k];
            const double r = re[k] * c[k] - im[k] * s[k];
            im[k] = re[k] * s[k] + im[k] * c[k];
            re[k] = r;
        }
        if (++n % resyncSamples == 0)
            Sync(n, rate);
        return (sums[0] + sums[1]) + (sums[2] + sums[3]);
    }
    void Seek(std::int64_t to, double rate) {
        Sync(to - to % resyncSamples, rate);
        while (n < to)
            Next(rate);
    }
};

struct OtherCwPart {
    OtherCw cw;
    double amplitude;
    double dotSeconds;
    Chirp tone;
    Gaussian text;
    std::int64_t dots = 0; // keyed so far, from startMs
    std::deque<Segment> segments;
};

struct Burst {
    double start; // s, the nominal start
    std::int64_t firstSample;
    Gaussian noise; // one deviate per sample from firstSample on, in order
};

constexpr double crashEdgeSeconds = 0.001;

struct CrashPart {
    Crashes crashes;
    double sigma;
    std::uint64_t seed;
    Gaussian arrivals;
    double next; // the next burst's nominal start, s
    std::uint64_t count = 0;
    std::deque<Burst> bursts;
};

// One second-order section, transposed direct form II (first order: b2 = a2 = 0).
struct Biquad {
    double b0, b1, b2, a1, a2;
    double s1 = 0, s2 = 0;
};

// Bilinear transforms, prewarped to the edge, of Butterworth's analog sections: the pairs of
// poles s^2 + s / Q + 1 and, for an odd order, the real pole s + 1.
void AddButterworth(std::vector<Biquad>& sections, double hz, double rate, int order,
                    bool highPass) {
    const double w0 = 2 * pi * hz / rate;
    const double c = std::cos(w0);
    for (int k = 0; k < order / 2; ++k) {
        const double angle = pi * double(2 * k + order + 1) / double(2 * order);
        const double q = 1 / (-2 * std::cos(angle));
        const double alpha = std::sin(w0) / (2 * q);
        const double a0 = 1 + alpha;
        const double b0 = (highPass ? (1 + c) : (1 - c)) / 2;
        sections.push_back(
            {b0 / a0, (highPass ? -2 : 2) * b0 / a0, b0 / a0, -2 * c / a0, (1 - alpha) / a0});
    }
    if (order % 2 == 1) {
        const double k = std::tan(w0 / 2);
        const double b0 = highPass ? 1 / (k + 1) : k / (k + 1);
        sections.push_back({b0, highPass ? -b0 : b0, 0, (k - 1) / (k + 1), 0});
    }
}

struct AgcState {
    Agc agc;
    double knee;       // amplitude
    double alpha;      // each smoothing stage's
    double rise;       // gain factor per sample after the hang
    std::int64_t hang; // samples
    double env1 = 0, env2 = 0;
    double gain = 1;
    std::int64_t hangLeft = 0;
};

} // namespace

FadingChannel ChannelOf(Fading fading) {
    switch (fading) {
    case Fading::Steady:
        return {0, 0};
    case Fading::Good:
        return {0.1, 0.5};
    case Fading::Moderate:
        return {0.5, 1.0};
    case Fading::Poor:
        return {1.0, 2.0};
    case Fading::Disturbed:
        return {2.0, 4.0};
    }
    return {0, 0};
}

const char* FadingName(Fading fading) {
    switch (fading) {
    case Fading::Steady:
        return "steady";
    case Fading::Good:
        return "good";
    case Fading::Moderate:
        return "moderate";
    case Fading::Poor:
        return "poor";
    case Fading::Disturbed:
        return "disturbed";
    }
    return "?";
}

std::vector<std::complex<double>> FadingTap(double spreadHz, double rate, std::size_t count,
                                            double power, std::uint64_t seed) {
    // Complex white noise through a Gaussian filter: |H(f)|^2 = exp(-f^2 / (2 sigma^2)) is the
    // impulse response exp(-t^2 / (2 st^2)) with st = 1 / (2 sqrt(2) pi sigma), cut at 4 st and
    // scaled to unit energy so that the output keeps the input's power.
    const double sigma = spreadHz / 2;
    const double st = 1.0 / (2.0 * std::numbers::sqrt2 * pi * sigma);
    const auto half = std::size_t(std::ceil(4.0 * st * rate));
    std::vector<double> kernel(2 * half + 1);
    double energy = 0;
    for (std::size_t k = 0; k < kernel.size(); ++k) {
        const double t = (double(k) - double(half)) / rate;
        kernel[k] = std::exp(-t * t / (2 * st * st));
        energy += kernel[k] * kernel[k];
    }
    const double gain = std::sqrt(power / 2 / energy); // each of re, im carries half the power
    for (double& k : kernel)
        k *= gain;
    Gaussian gaussian(seed);
    std::vector<std::complex<double>> white(count + 2 * half);
    for (auto& w : white)
        w = {gaussian.Normal(), gaussian.Normal()};
    std::vector<std::complex<double>> out(count);
    for (std::size_t n = 0; n < count; ++n) {
        std::complex<double> sum = 0;
        for (std::size_t k = 0; k < kernel.size(); ++k)
            sum += kernel[k] * white[n + k]; // real times complex: no library call
        out[n] = sum;
    }
    return out;
}

struct BeaconSignal::Impl {
    Settings settings;
    double noiseSigma = 0;
    Gaussian noise;
    std::uint64_t stationsAdded = 0;
    std::int64_t rendered = 0;
    std::deque<Transmission> pending; // in order of their begin

    std::vector<std::pair<std::int64_t, double>> noiseGains; // from that sample on; ascending
    std::vector<CarrierPart> carriers;
    std::vector<HumPart> hum;
    std::vector<OtherCwPart> otherCw;
    std::vector<CrashPart> crashes;
    std::vector<Biquad> bandPass;
    std::vector<AgcState> agc;                                   // at most one
    std::vector<std::pair<std::int64_t, std::int64_t>> silences; // [from, to) in samples

    explicit Impl(const Settings& s)
        : settings(s), noiseSigma(std::sqrt(double(s.sampleRate) / 5000.0)),
          noise(DerivedSeed(s.seed, 0)) {}

    void Prepare();
    void AddNoise(double* mix, std::int64_t first, std::size_t count);
    void AddOtherCw(OtherCwPart& part, double* mix, std::int64_t first, std::size_t count);
    void AddCrashes(CrashPart& part, double* mix, std::int64_t first, std::size_t count);
    void ApplyAgc(AgcState& state, double* mix, std::size_t count);
};

namespace {

void Require(bool condition, const char* message) {
    if (!condition)
        throw std::invalid_argument(message);
}

// Sample index of the first sample at or after `ms`, for times that may be "for ever".
std::int64_t SampleAt(double ms, double rate) {
    return std::int64_t(std::ceil(std::clamp(ms, -1e15, 1e15) * rate / 1000.0));
}

// Words of 2..6 random letters and digits, keyed after `part.dots` with standard spacing.
void KeyWord(OtherCwPart& part) {
    static constexpr std::string_view characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const double start = part.cw.startMs / 1000.0;
    const int letters = 2 + int(part.text.Uniform() * 5 - 1e-12);
    for (int i = 0; i < letters; ++i) {
        if (i > 0)
            part.dots += DotsBetweenLetters;
        const auto pick = std::size_t(part.text.Uniform() * double(characters.size()) - 1e-12);
        const std::string_view code = MorseCode(characters[std::min(pick, characters.size() - 1)]);
        for (std::size_t e = 0; e < code.size(); ++e) {
            if (e > 0)
                part.dots += DotsBetweenElements;
            const int length = code[e] == '.' ? 1 : DotsPerDash;
            part.segments.push_back({start + double(part.dots) * part.dotSeconds,
                                     start + double(part.dots + length) * part.dotSeconds,
                                     part.amplitude});
            part.dots += length;
        }
    }
    part.dots += DotsBetweenWords;
}

} // namespace

void BeaconSignal::Impl::Prepare() {
    const Impairments& im = settings.impairments;
    const double rate = settings.sampleRate;
    Require(im.bandPass.size() <= 1, "at most one band-pass");
    Require(im.agc.size() <= 1, "at most one AGC");
    Require(im.clipLevel >= 0, "clip level below 0");

    std::vector<NoiseStep> steps = im.noiseSteps;
    std::stable_sort(steps.begin(), steps.end(),
                     [](const NoiseStep& a, const NoiseStep& b) { return a.atMs < b.atMs; });
    double db = 0;
    for (const NoiseStep& step : steps) {
        db += step.changeDb;
        noiseGains.emplace_back(SampleAt(step.atMs, rate), std::pow(10.0, db / 20));
    }

    for (std::size_t i = 0; i < im.carriers.size(); ++i) {
        const Carrier& c = im.carriers[i];
        Require(c.swellDepthDb == 0 || c.swellPeriodS > 0, "carrier swell period not above 0");
        Gaussian draw(ImpairmentSeed(settings.seed, CarrierStream, i));
        carriers.push_back(
            {c, Amplitude(c.snrDb),
             Chirp(settings.pitchHz + c.offsetHz, c.driftHzPerS, 2 * pi * draw.Uniform(), rate)});
    }

    for (std::size_t i = 0; i < im.hum.size(); ++i) {
        const HumComb& h = im.hum[i];
        Require(h.spacingHz >= 1, "hum spacing below 1 Hz");
        Gaussian draw(ImpairmentSeed(settings.seed, HumStream, i));
        // The first line at lineSnrDb, every other one below it by up to levelSpreadDb.
        std::vector<double> amplitudes, phases;
        for (int k = 1; k * h.spacingHz < rate / 2; ++k) {
            const double below = k == 1 ? 0 : h.levelSpreadDb * draw.Uniform();
            amplitudes.push_back(Amplitude(h.lineSnrDb - below));
            phases.push_back(2 * pi * draw.Uniform());
        }
        HumPart part;
        const double period = rate / h.spacingHz; // samples
        for (int periods = 1; periods <= 16 && part.table.empty(); ++periods) {
            const double length = std::round(period * periods);
            if (std::abs(period * periods - length) > 1e-9 * length ||
                length * double(amplitudes.size()) > 4e6)
                continue;
            part.table.assign(std::size_t(length), 0.0);
            for (std::size_t k = 0; k < amplitudes.size(); ++k) {
                // Line k + 1 turns k + 1 times a period: a phasor turned, set exactly now and
                // then.
                const double turns = double(k + 1) / period;
                const std::complex<double> turn = std::polar(1.0, 2 * pi * turns);
                std::complex<double> z;
                for (std::size_t n = 0; n < part.table.size(); ++n) {
                    if (n % resyncSamples == 0)
                        z = std::polar(amplitudes[k],
                                       phases[k] + 2 * pi * Fraction(turns * double(n)));
                    part.table[n] += z.real();
                    z = Times(z, turn);
                }
            }
        }
        if (part.table.empty()) {
            part.amplitude = amplitudes;
            part.phase = phases;
            for (std::size_t k = 0; k < amplitudes.size(); ++k) {
                part.hz.push_back(double(k + 1) * h.spacingHz);
                part.c.push_back(std::cos(2 * pi * part.hz[k] / rate));
                part.s.push_back(std::sin(2 * pi * part.hz[k] / rate));
            }
            part.re.resize(amplitudes.size());
            part.im.resize(amplitudes.size());
        }
        hum.push_back(std::move(part));
    }

    for (std::size_t i = 0; i < im.otherCw.size(); ++i) {
        const OtherCw& cw = im.otherCw[i];
        Require(cw.wpm >= 1 && cw.wpm <= 100, "other CW's speed outside 1..100 wpm");
        Gaussian draw(ImpairmentSeed(settings.seed, OtherCwStream, i));
        const double phase = 2 * pi * draw.Uniform();
        otherCw.push_back(
            {cw,
             Amplitude(cw.snrDb),
             1.2 / cw.wpm,
             Chirp(settings.pitchHz + cw.offsetHz, 0, phase, rate),
             Gaussian(DerivedSeed(ImpairmentSeed(settings.seed, OtherCwStream, i), 1)),
             0,
             {}});
    }

    for (std::size_t i = 0; i < im.crashes.size(); ++i) {
        const Crashes& c = im.crashes[i];
        Require(c.perSecond >= 0 && c.lengthMs >= 0, "crash rate or length below 0");
        const std::uint64_t seed = ImpairmentSeed(settings.seed, CrashStream, i);
        CrashPart part{c, std::pow(10.0, c.snrDb / 20) * noiseSigma, seed, Gaussian(seed), 0, 0,
                       {}};
        part.next = c.perSecond > 0 ? -std::log(part.arrivals.Uniform()) / c.perSecond : 1e300;
        crashes.push_back(std::move(part));
    }

    for (const BandPass& b : im.bandPass) {
        Require(b.order >= 1 && b.order <= 24, "band-pass order outside 1..24");
        Require(b.lowHz > 0 && b.lowHz < b.highHz && b.highHz < rate / 2,
                "band-pass edges not 0 < low < high < half the sample rate");
        AddButterworth(bandPass, b.lowHz, rate, b.order, true);
        AddButterworth(bandPass, b.highHz, rate, b.order, false);
    }

    for (const Agc& a : im.agc) {
        Require(a.attackMs > 0 && a.hangMs >= 0 && a.decayDbPerS > 0,
                "AGC attack or decay not above 0, or hang below 0");
        // Two smoothing stages of half the attack time each.
        const double stageSamples = a.attackMs / 2 / 1000 * rate;
        agc.push_back({a, std::pow(10.0, a.kneeDb / 20) * noiseSigma,
                       1 - std::exp(-1 / stageSamples), std::pow(10.0, a.decayDbPerS / 20 / rate),
                       std::int64_t(std::llround(a.hangMs / 1000 * rate))});
    }

    for (const Silence& quiet : im.silences) {
        const std::int64_t from = std::max<std::int64_t>(0, SampleAt(quiet.fromMs, rate));
        const std::int64_t to = SampleAt(quiet.toMs, rate);
        if (from < to)
            silences.emplace_back(from, to);
    }
}

void BeaconSignal::Impl::AddNoise(double* mix, std::int64_t first, std::size_t count) {
    double gain = 1;
    std::size_t step = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t n = first + std::int64_t(i);
        while (step < noiseGains.size() && noiseGains[step].first <= n)
            gain = noiseGains[step++].second;
        mix[i] = gain * noiseSigma * noise.Normal();
    }
}

void BeaconSignal::Impl::AddOtherCw(OtherCwPart& part, double* mix, std::int64_t first,
                                    std::size_t count) {
    const double rate = settings.sampleRate;
    const std::int64_t last = first + std::int64_t(count);
    const double blockEnd = double(last) / rate;
    while (part.cw.startMs / 1000.0 + double(part.dots) * part.dotSeconds - edgeSeconds < blockEnd)
        KeyWord(part);
    for (const Segment& seg : part.segments) {
        const auto from = std::max<std::int64_t>(
            first, std::int64_t(std::ceil((seg.start - edgeSeconds / 2) * rate)));
        const auto to = std::min<std::int64_t>(
            last, std::int64_t(std::floor((seg.end + edgeSeconds / 2) * rate)) + 1);
        if (from >= last)
            break;
        if (from >= to)
            continue;
        part.tone.Seek(from);
        for (std::int64_t n = from; n < to; ++n) {
            const double t = double(n) / rate;
            mix[n - first] += seg.amplitude *
                              std::min(EdgeRise(t - seg.start), EdgeRise(seg.end - t)) *
                              part.tone.Next();
        }
    }
    while (!part.segments.empty() && part.segments.front().end + edgeSeconds < blockEnd)
        part.segments.pop_front();
}

void BeaconSignal::Impl::AddCrashes(CrashPart& part, double* mix, std::int64_t first,
                                    std::size_t count) {
    const double rate = settings.sampleRate;
    const std::int64_t last = first + std::int64_t(count);
    const double blockEnd = double(last) / rate;
    const double length = part.crashes.lengthMs / 1000;
    while (part.next - crashEdgeSeconds < blockEnd) {
        const auto firstSample = std::max<std::int64_t>(
            0, std::int64_t(std::ceil((part.next - crashEdgeSeconds / 2) * rate)));
        part.bursts.push_back(
            {part.next, firstSample, Gaussian(DerivedSeed(part.seed, ++part.count))});
        part.next += -std::log(part.arrivals.Uniform()) / part.crashes.perSecond;
    }
    for (Burst& b : part.bursts) {
        const auto from = std::max(first, b.firstSample);
        const auto to = std::min<std::int64_t>(
            last, std::int64_t(std::floor((b.start + length + crashEdgeSeconds / 2) * rate)) + 1);
        for (std::int64_t n = from; n < to; ++n) {
            const double t = double(n) / rate;
            const double envelope = std::min(Rise(t - b.start, crashEdgeSeconds),
                                             Rise(b.start + length - t, crashEdgeSeconds));
            mix[n - first] += envelope * part.sigma * b.noise.Normal();
        }
    }
    while (!part.bursts.empty() && part.bursts.front().start + length + crashEdgeSeconds < blockEnd)
        part.bursts.pop_front();
}

void BeaconSignal::Impl::ApplyAgc(AgcState& s, double* mix, std::size_t count) {
    // The rectified audio times pi / 2 has a tone's amplitude as its mean; smoothed twice, it is
    // the envelope. While a signal asks for a gain within 1 dB of the present one (a steady tone
    // above the knee, its ripple included) the hang restarts, and the gain moves to what it asks
    // (down at once, up at the decay rate); the hang counts from when it falls away.
    constexpr double present = 1.122; // 1 dB
    for (std::size_t i = 0; i < count; ++i) {
        const double x = mix[i];
        s.env1 += s.alpha * (std::abs(x) * (pi / 2) - s.env1);
        s.env2 += s.alpha * (s.env1 - s.env2);
        const double target = s.env2 > s.knee ? s.knee / s.env2 : 1.0;
        if (target <= s.gain * present) {
            s.gain = std::min(target, s.gain * s.rise);
            if (target < 1)
                s.hangLeft = s.hang;
        } else if (s.hangLeft > 0) {
            --s.hangLeft;
        } else {
            s.gain = std::min(target, s.gain * s.rise);
        }
        mix[i] = x * s.gain;
    }
}

BeaconSignal::BeaconSignal(const Settings& settings) : impl_(std::make_unique<Impl>(settings)) {
    if (settings.sampleRate < 8000 || settings.sampleRate > 48000)
        throw std::invalid_argument("sample rate outside 8000..48000");
    impl_->Prepare();
}

BeaconSignal::~BeaconSignal() = default;

int BeaconSignal::SampleRate() const {
    return impl_->settings.sampleRate;
}

std::int64_t BeaconSignal::SamplesRendered() const {
    return impl_->rendered;
}

void BeaconSignal::AddStation(double slotStartMs, const Station& station) {
    Impl& m = *impl_;
    const std::uint64_t index = ++m.stationsAdded;
    Gaussian draw(DerivedSeed(m.settings.seed, 4 * index));
    Transmission tx;
    const double start = (slotStartMs + station.offsetMs) / 1000.0;
    const double amplitude = std::sqrt(2.0 * std::pow(10.0, station.snrDb / 10.0));
    for (const KeyedInterval& k : BeaconTransmission(station.callSign))
        tx.segments.push_back({start + k.startMs / 1000.0, start + k.endMs / 1000.0,
                               amplitude * std::pow(10.0, -k.step * DbPerPowerStep / 20.0)});
    if (tx.segments.empty())
        return;
    const FadingChannel channel = ChannelOf(m.settings.fading);
    tx.faded = m.settings.fading != Fading::Steady;
    tx.delay = channel.delayMs / 1000.0;
    tx.begin = tx.segments.front().start - edgeSeconds;
    tx.end = tx.segments.back().end + edgeSeconds + tx.delay;
    tx.omega = 2 * pi * (m.settings.pitchHz + station.offsetHz);
    tx.phase = 2 * pi * draw.Uniform();
    tx.tapSeed = DerivedSeed(m.settings.seed, 4 * index + 1);
    const auto at = std::upper_bound(m.pending.begin(), m.pending.end(), tx.begin,
                                     [](double b, const Transmission& t) { return b < t.begin; });
    m.pending.insert(at, std::move(tx));
}

std::vector<float> BeaconSignal::Render(std::size_t count) {
    std::vector<float> out(count);
    Render(out.data(), count);
    return out;
}

void BeaconSignal::Render(float* out, std::size_t count) {
    Impl& m = *impl_;
    const double rate = m.settings.sampleRate;
    const std::int64_t first = m.rendered;
    std::vector<double> mix(count, 0.0);
    if (m.settings.noise)
        m.AddNoise(mix.data(), first, count);
    const double blockEnd = double(first + std::int64_t(count)) / rate;
    for (Transmission& tx : m.pending) {
        if (tx.begin >= blockEnd)
            break;
        const auto from = std::max<std::int64_t>(first, std::int64_t(std::ceil(tx.begin * rate)));
        const auto to = std::min<std::int64_t>(first + std::int64_t(count),
                                               std::int64_t(std::floor(tx.end * rate)) + 1);
        if (tx.faded && tx.path1.values.empty()) {
            const FadingChannel channel = ChannelOf(m.settings.fading);
            const double tapRate = tapValuesPerSpreadHz * channel.spreadHz;
            const auto values = std::size_t(std::ceil((tx.end - tx.begin) * tapRate)) + 2;
            for (auto [path, stream] : {std::pair{&tx.path1, 0u}, std::pair{&tx.path2, 1u}}) {
                path->start = tx.begin;
                path->rate = tapRate;
                path->values =
                    FadingTap(channel.spreadHz, tapRate, values, 0.5, tx.tapSeed + stream);
            }
        }
        Envelope direct(&tx.segments), late(&tx.segments);
        const std::complex<double> lateTurn = std::polar(1.0, -tx.omega * tx.delay);
        const std::complex<double> turn = std::polar(1.0, tx.omega / rate);
        std::complex<double> carrier;
        for (std::int64_t n = from; n < to; ++n) {
            // The carrier turns by one sample's phase each sample and is set afresh every
            // resyncSamples, counted from the stream's start: the same samples however the
            // stream is cut into pieces.
            if (n == from || n % resyncSamples == 0) {
                const std::int64_t base = n - n % resyncSamples;
                carrier = std::polar(1.0, tx.omega * double(base) / rate + tx.phase);
                for (std::int64_t k = base; k < n; ++k)
                    carrier = Times(carrier, turn);
            } else {
                carrier = Times(carrier, turn);
            }
            const double t = double(n) / rate;
            double value;
            if (tx.faded) {
                const std::complex<double> z =
                    tx.path1.At(t) * direct.At(t) +
                    Times(tx.path2.At(t) * late.At(t - tx.delay), lateTurn);
                value = z.real() * carrier.real() - z.imag() * carrier.imag();
            } else {
                value = direct.At(t) * carrier.real();
            }
            mix[std::size_t(n - first)] += value;
        }
    }
    while (!m.pending.empty() && m.pending.front().end < blockEnd)
        m.pending.pop_front();

    for (CarrierPart& c : m.carriers) {
        c.tone.Seek(first);
        if (c.carrier.swellDepthDb == 0) {
            for (std::size_t i = 0; i < count; ++i)
                mix[i] += c.amplitude * c.tone.Next();
            continue;
        }
        std::int64_t grid = -1;
        double from = 0, slope = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t n = first + std::int64_t(i);
            if (n / swellGridSamples != grid) {
                grid = n / swellGridSamples;
                from = c.Swell(grid * swellGridSamples, rate);
                slope = (c.Swell((grid + 1) * swellGridSamples, rate) - from) / swellGridSamples;
            }
            const double swell = from + slope * double(n - grid * swellGridSamples);
            mix[i] += c.amplitude * swell * c.tone.Next();
        }
    }
    for (HumPart& h : m.hum) {
        if (!h.table.empty()) {
            const std::size_t period = h.table.size();
            std::size_t k = std::size_t(first % std::int64_t(period));
            for (std::size_t i = 0; i < count; ++i) {
                mix[i] += h.table[k];
                if (++k == period)
                    k = 0;
            }
            continue;
        }
        if (h.n != first)
            h.Seek(first, rate);
        for (std::size_t i = 0; i < count; ++i)
            mix[i] += h.Next(rate);
    }
    for (OtherCwPart& cw : m.otherCw)
        m.AddOtherCw(cw, mix.data(), first, count);
    for (CrashPart& c : m.crashes)
        m.AddCrashes(c, mix.data(), first, count);

    // Sample by sample through every section: the sections' arithmetic overlaps, where a
    // section at a time would wait on its own last output at every sample.
    if (!m.bandPass.empty()) {
        Biquad* const q = m.bandPass.data();
        const std::size_t sections = m.bandPass.size();
        for (std::size_t i = 0; i < count; ++i) {
            double x = mix[i];
            for (std::size_t k = 0; k < sections; ++k) {
                const double y = q[k].b0 * x + q[k].s1;
                q[k].s1 = q[k].b1 * x - q[k].a1 * y + q[k].s2;
                q[k].s2 = q[k].b2 * x - q[k].a2 * y;
                x = y;
            }
            mix[i] = x;
        }
    }
    for (AgcState& a : m.agc)
        m.ApplyAgc(a, mix.data(), count);
    const std::int64_t last = first + std::int64_t(count);
    for (const auto& [from, to] : m.silences)
        for (std::int64_t n = std::max(from, first); n < std::min(to, last); ++n)
            mix[std::size_t(n - first)] = 0;
    if (const double clip = m.settings.impairments.clipLevel; clip > 0)
        for (double& x : mix)
            x = std::clamp(x, -clip, clip);

    for (std::size_t i = 0; i < count; ++i)
        out[i] = float(mix[i] * m.settings.scale);
    m.rendered += std::int64_t(count);
}

std::vector<float> SlotAudio(const Settings& settings, const std::vector<Station>& stations) {
    BeaconSignal signal(settings);
    for (const Station& s : stations)
        signal.AddStation(0, s);
    return signal.Render(std::size_t(settings.sampleRate) * SecondsPerSlot);
}

std::string ScheduledCallSign(std::int64_t utcMs, int band) {
    constexpr std::int64_t msPerDay = 86'400'000;
    const std::int64_t msOfDay = ((utcMs % msPerDay) + msPerDay) % msPerDay;
    return std::string(Beacons[std::size_t(BeaconIndexAt(msOfDay, band))].CallSign);
}
