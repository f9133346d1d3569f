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

    explicit Impl(const Settings& s)
        : settings(s), noiseSigma(std::sqrt(double(s.sampleRate) / 5000.0)),
          noise(DerivedSeed(s.seed, 0)) {}
};

BeaconSignal::BeaconSignal(const Settings& settings) : impl_(std::make_unique<Impl>(settings)) {
    if (settings.sampleRate < 8000 || settings.sampleRate > 48000)
        throw std::invalid_argument("sample rate outside 8000..48000");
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
        for (double& x : mix)
            x = m.noiseSigma * m.noise.Normal();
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
