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

struct Settings {
    int sampleRate = 12000; // 8000..48000
    double pitchHz = 700;   // the receiver's CW pitch
    Fading fading = Fading::Steady;
    bool noise = true;  // false: the stations alone, for measuring them
    double scale = 1.0; // every sample is multiplied by this
    std::uint64_t seed = 1;
};

// Audio as a stream, from time 0 (the first sample) on: noise throughout, plus the stations of
// every slot added. Memory holds only the transmissions not yet rendered, so an hour or a day can
// be rendered piece by piece.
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
