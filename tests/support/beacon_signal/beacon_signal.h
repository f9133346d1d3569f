// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test signals for the detector: what a CW receiver's audio holds during the network's slots.
// Seeded and reproducible (its own generators, not the standard library's distributions, so a
// seed gives the same samples everywhere). Test and benchmark support, not shipped.
//
// Scale: white Gaussian noise whose power in 2500 Hz is 1, i.e. a one-sided density of 1/2500 per
// Hz, flat from 0 Hz to half the sample rate; each real sample has the variance rate / 5000
// (2.4 at 12 kHz). A station at SNR s dB keys a carrier of power 10^(s/10) at 100 W (a cosine
// of amplitude sqrt(2 * 10^(s/10))), each power step 10 dB below the last. Settings::scale
// multiplies everything afterwards (e.g. to fit 16-bit PCM) without changing any ratio.
//
// Fading: Watterson's two-path model. Each path is an independent complex Gaussian tap (Rayleigh
// amplitude) of mean power 1/2, so the mean total power is 1 and the mean SNR is as asked; the
// second path is late by the channel's differential delay. A tap's Doppler power spectrum is a
// Gaussian exp(-f^2 / (2 sigma^2)); the spread named for a channel is 2 sigma, as CCIR defines
// it. The taps act on the analytic signal, and the audio is its real part.

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class Fading { Steady, Good, Moderate, Poor, Disturbed };

struct FadingChannel {
    double spreadHz; // 2 sigma of the Gaussian Doppler spectrum
    double delayMs;  // the second path's delay behind the first
};

// CCIR: good 0.1 Hz / 0.5 ms, moderate 0.5 Hz / 1 ms, poor 1 Hz / 2 ms, disturbed 2 Hz / 4 ms;
// steady is 0 / 0 (one path, no fading).
FadingChannel ChannelOf(Fading fading);
const char* FadingName(Fading fading); // "steady", "good", "moderate", "poor", "disturbed"

// One station keying its slot transmission (beacons/keying.h's BeaconTransmission).
struct Station {
    std::string callSign;
    double snrDb = 0;    // its 100 W key-down carrier over the noise power in 2500 Hz
    double offsetHz = 0; // its tone minus the receiver's pitch
    double offsetMs = 0; // its keying start minus the slot start; negative keys before the slot
};

// What a real band and a real receiver add to the beacons. Levels are powers over the noise power
// in 2500 Hz, in dB, like a station's SNR (a tone at 0 dB is a cosine of amplitude sqrt(2)).
// Frequencies are audio frequencies unless named offsets from the pitch; times are ms from the
// first sample. Each part draws its randomness from the signal's seed (a stream of its own per
// part, by its kind and its place in its list: adding a part changes no other's samples), so a
// stream is the same however it is cut into pieces; the parts that go on for ever are made as
// rendering reaches them, so memory does not grow with time.

// A steady tone: a birdie, a station tuning up, a carrier. It may drift in frequency and swell
// and fade slowly (depth 0: constant). Its frequency at t s is pitch + offsetHz + driftHzPerS t;
// its phase at time 0 is random. The swell is a sine in dB: the power at t is snrDb +
// swellDepthDb (sin(2 pi t / swellPeriodS) - 1) / 2, so snrDb is the peak (at a quarter period)
// and the trough is swellDepthDb below it.
struct Carrier {
    double offsetHz = 0; // its tone minus the receiver's pitch at time 0
    double snrDb = 0;
    double driftHzPerS = 0;
    double swellDepthDb = 0; // peak-to-trough of a slow sinusoidal swell of its power
    double swellPeriodS = 20;
};

// Mains hum from the sound card: lines at every multiple of `spacingHz` (50, 60, 100 or 120) from
// the first up to half the sample rate, the strongest at `lineSnrDb`, the others weaker by a
// uniform draw of up to `levelSpreadDb`; each line with its own phase. The strongest is the first
// (the mains frequency, or twice it for 100 and 120). The lines reach half the rate at nearly
// that level, so without a band-pass a comb carries far more power than one line (119 lines at
// 12 kHz and 50 Hz). Spacings whose period is a whole number of samples within 16 periods (all
// four usual ones at the usual rates) cost a table lookup a sample; others a tone per line.
struct HumComb {
    double spacingHz = 50;
    double lineSnrDb = -10;
    double levelSpreadDb = 10;
};

// Another CW station sending random text (letters and digits in words of 2..6 characters, standard
// spacing) at `wpm` (dot = 1200 / wpm ms), from `startMs` on, for ever. Keyed like the stations
// (raised-cosine edges of 5 ms centred on the nominal ones), at a random phase, its first element
// starting at startMs.
struct OtherCw {
    double offsetHz = 80; // its tone minus the receiver's pitch
    double snrDb = -10;
    double wpm = 20; // 12..40
    double startMs = 0;
};

// Static crashes: bursts of broadband noise arriving at random (Poisson) at `perSecond`, each
// `lengthMs` long (a rectangular envelope with 1-ms edges) at `snrDb`: the burst's power over the
// noise power in 2500 Hz. A burst is white Gaussian noise flat over the whole band like the
// noise (variance 10^(snrDb / 10) * rate / 5000); its edges are raised cosines centred on the
// nominal start and end, the first burst a random wait after time 0.
struct Crashes {
    double perSecond = 0.5;
    double snrDb = 30;
    double lengthMs = 20;
};

// The receiver's band-pass, on everything before the AGC: a CW filter (200..500 Hz wide around the
// pitch) or an SSB passband (300..2700 Hz). Butterworth skirts of the given order on each edge
// (order 8: 48 dB down an octave outside each edge): a high-pass at lowHz and a low-pass at
// highHz, each the bilinear transform (prewarped: 3 dB down at the edge) of the analog
// Butterworth filter, in second-order sections. Needs 0 < lowHz < highHz < rate / 2.
struct BandPass {
    double lowHz = 300;
    double highHz = 2700;
    int order = 8;
};

// The receiver's AGC on the band-passed audio: the gain drops at once (attack) when the envelope
// (peak amplitude) exceeds `kneeDb` over the noise's own rms, holds for `hangMs` after the envelope
// falls, then rises at `decayDbPerS` back to full gain. Below the knee the gain is 1.
// The envelope is the rectified audio times pi / 2 smoothed by two one-pole stages of attackMs / 2
// each: a steady tone's amplitude, reached within a few attackMs. The noise's own rms is the
// unfiltered noise's at its level before any step, sqrt(rate / 5000), whether or not there is
// noise or a band-pass: white noise alone stays below a 10 dB knee. The hang counts from the
// moment the envelope no longer asks for a gain within 1 dB of the present one.
struct Agc {
    double kneeDb = 10;
    double attackMs = 2;
    double hangMs = 300;
    double decayDbPerS = 40;
};

// The noise level changes by `changeDb` from `atMs` on (band hopping from a noisy band to a quiet
// one, a noise blanker, a neighbour's plasma TV switched on); steps add up. At once, from the
// first sample at or after atMs; the noise only (not the stations, carriers or crashes).
struct NoiseStep {
    double atMs = 0;
    double changeDb = -10;
};

// Digital silence (every sample exactly 0) over [fromMs, toMs): a receiver off, a cable out, a
// stream that stalls.
struct Silence {
    double fromMs = 0;
    double toMs = 1e300;
};

struct Impairments {
    std::vector<Carrier> carriers{};
    std::vector<HumComb> hum{};
    std::vector<OtherCw> otherCw{};
    std::vector<Crashes> crashes{};
    std::vector<BandPass> bandPass{}; // at most one
    std::vector<Agc> agc{};           // at most one
    std::vector<NoiseStep> noiseSteps{};
    std::vector<Silence> silences{};
    double clipLevel = 0; // > 0: the audio (before `scale`) clipped to +-clipLevel, as a sound
                          // card's converter clips
};

struct Settings {
    int sampleRate = 12000; // 8000..48000
    double pitchHz = 700;   // the receiver's CW pitch
    Fading fading = Fading::Steady;
    bool noise = true;  // false: the stations alone, for measuring them
    double scale = 1.0; // every sample is multiplied by this
    std::uint64_t seed = 1;
    // Added in this order: noise (with its steps), stations, carriers, hum, other CW, crashes;
    // then the band-pass, the AGC, the silences, the clipping, the scale.
    Impairments impairments{};
};

// Audio as a stream, from time 0 (the first sample) on: noise throughout, plus the stations of
// every slot added, plus the impairments. Impairments that cannot be made (a band-pass edge at
// or above half the rate, two AGCs...) throw std::invalid_argument from the constructor. Memory
// holds only the transmissions not yet rendered, so an hour or a day can be rendered piece by
// piece.
class BeaconSignal {
public:
    explicit BeaconSignal(const Settings& settings);
    ~BeaconSignal();
    BeaconSignal(const BeaconSignal&) = delete;
    BeaconSignal& operator=(const BeaconSignal&) = delete;

    // A station keying in the slot that starts `slotStartMs` after the first sample (a station's
    // offsetMs counts from there). Its phase and fading are its own, drawn from the seed and the
    // order of the calls. Parts already rendered are lost, so add a slot before rendering it.
    void AddStation(double slotStartMs, const Station& station);

    // The next `count` samples of the stream.
    std::vector<float> Render(std::size_t count);
    void Render(float* out, std::size_t count);

    int SampleRate() const;
    std::int64_t SamplesRendered() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One whole slot (10 s from its start) holding these stations; none: noise only.
std::vector<float> SlotAudio(const Settings& settings, const std::vector<Station>& stations);

// The fading of one path: `count` values of a complex Gaussian tap of mean power `power`, taken
// `rate` times a second, with a Gaussian Doppler spectrum of the given spread (2 sigma). What
// BeaconSignal uses for each path; given here so that its statistics can be checked.
std::vector<std::complex<double>> FadingTap(double spreadHz, double rate, std::size_t count,
                                            double power, std::uint64_t seed);

// The station scheduled on band 0..4 in the slot holding this UTC instant (Unix ms).
std::string ScheduledCallSign(std::int64_t utcMs, int band);
