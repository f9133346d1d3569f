// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/detector.h"

#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "listen/alternatives.h"
#include "listen/baseband.h"
#include "listen/estimators.h"
#include "listen/keying_search.h"
#include "listen/keying_template.h"
#include "listen/narrow_search.h"
#include "listen/noise_front_end.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <utility>

// How a slot is measured, stage by stage
// 1. Baseband: the audio mixed down by the pitch and decimated to ~500 Hz complex, flat over
//    +-200 Hz (baseband.h).
// 2. Noise front end: each moment levelled by the noise then, bursts of static and silence
//    blanked, each frequency whitened by its own noise (noise_front_end.h). A slot mostly silent,
//    clipped or blanked is not measured.
// 3. Search: the scheduled station's keying over +-150 Hz and +-1 s, coherent and semi-coherent,
//    against thresholds from the number of trials (keying_search.h): the best few fits at tones
//    apart.
// 4. Other explanations, strongest fit first: a fit whose gaps are filled (a steady tone, other
//    CW) or that another station of the network fits clearly better is not the scheduled
//    station's; the next fit is asked (alternatives.h).
// 5. Estimators at the fit taken (or the strongest, when none is heard): SNR and dash levels
//    against the noise beside the tone, steps along the 10 dB ladder (estimators.h).
namespace {

constexpr double falseAlarmsPerSlot = 7e-4;
constexpr double fitsApartHz = 20;   // fits at tones closer than this are one
constexpr std::size_t fitsAsked = 3; // the strongest fits asked for other explanations
// A fit this much weaker than a stronger one within this distance in tone may be its sidelobe.
constexpr double shadowHz = 60;
constexpr double shadowRatio = 8;
// Bins of the noise's spectrum this far below its upper fifth are a filter's stop band.
constexpr double stopBandShare = 0.25;
constexpr double nextKeysEarlyMs = 400;
constexpr double heardSnrFloorDb = -45; // a fit measured weaker than this is not heard
constexpr double usableShare = 0.8;     // of a slot's audio, for it to be measured
constexpr double clippedShare = 1e-3;   // of a slot's samples at the peak, for it to be clipping
constexpr std::size_t clipChunk = 256;

std::vector<std::vector<KeyingTemplate>> keyingsAt(double rateHz) {
    std::vector<std::vector<KeyingTemplate>> k;
    for (const TBaken& b : Beacons) {
        k.emplace_back();
        for (std::string_view sign : SignsKeyedBy(b.CallSign))
            k.back().push_back(MakeKeyingTemplate(sign, rateHz));
    }
    return k;
}

// The raw audio's peak in a chunk, and how many samples sat at it: a clipping input sits there.
struct ChunkPeak {
    std::int64_t first; // input sample index
    float peak;
    int atPeak;
};

} // namespace

const char* AudioProblemText(SlotAudioProblem problem) {
    switch (problem) {
    case SlotAudioProblem::None:
        return "";
    case SlotAudioProblem::Silent:
        return "the receiver's audio is silent";
    case SlotAudioProblem::Clipping:
        return "the receiver's audio is clipping";
    case SlotAudioProblem::Unusable:
        return "the receiver's audio is mostly static bursts";
    }
    return "";
}

struct SlotDetector::Impl {
    double rate;
    int band;
    double pitch;
    double firstUtcMs;
    int factor1;
    double baseRate; // the baseband rate
    FirstStage first;
    SecondStage second;
    std::int64_t inputCount = 0;
    std::int64_t validFrom = 0; // first baseband sample not reaching before the audio
    std::vector<Complex> stage1Out;
    std::vector<Complex> baseband;
    std::int64_t basebandBase = 0;
    std::int64_t nextSlotMs = 0;
    std::vector<std::vector<KeyingTemplate>> keyings; // per station, each sign it keys
    KeyingSearch search;
    std::deque<ChunkPeak> peaks;
    SearchWindow window;
    NarrowSearch narrow;
    bool keepMaps = false;
    std::vector<SlotFitMaps> maps;

    Impl(double rateHz, int bandIndex, double pitchHz, double firstMs)
        : rate(rateHz), band(bandIndex), pitch(pitchHz), firstUtcMs(firstMs),
          factor1(std::max(1, int(std::lround(rateHz / 1000)))), baseRate(rateHz / factor1 / 2),
          first(rateHz, pitchHz, factor1), second(rateHz / factor1), keyings(keyingsAt(baseRate)),
          search(coherentSize(keyings)) {
        nextSlotMs = std::int64_t(std::ceil(firstMs / double(MsPerSlot))) * MsPerSlot;
        const double reach = first.HalfSpan() + double(second.HalfSpan()) * factor1;
        validFrom = std::int64_t(std::ceil(reach / (2.0 * factor1)));
    }

    static int coherentSize(const std::vector<std::vector<KeyingTemplate>>& keyings) {
        int span = 0, end = 0;
        for (const auto& station : keyings)
            for (const KeyingTemplate& t : station) {
                span = std::max(span, t.fullSpan);
                end = std::max(end, t.end);
            }
        return FftSizeAtLeast(std::max(3 * span, end + 1));
    }

    double basebandIndexAt(double utcMs) const { return (utcMs - firstUtcMs) * baseRate / 1000; }
    std::int64_t inputIndexAt(double utcMs) const {
        return std::int64_t(std::floor((utcMs - firstUtcMs) * rate / 1000));
    }

    void notePeaks(std::span<const float> samples) {
        for (std::size_t at = 0; at < samples.size(); at += clipChunk) {
            const std::size_t n = std::min(clipChunk, samples.size() - at);
            float peak = 0;
            int atPeak = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const float v = std::abs(samples[at + i]);
                if (v > peak) {
                    peak = v;
                    atPeak = 1;
                } else if (v == peak && v > 0) {
                    ++atPeak;
                }
            }
            peaks.push_back({inputCount + std::int64_t(at), peak, atPeak});
        }
    }

    // Where slot `slotMs`'s keying sits in the audio, and until when its search reaches.
    double centreOf(std::int64_t slotMs) const {
        return double(slotMs) + window.DelayAt(double(slotMs));
    }
    double endOf(std::int64_t slotMs) const {
        return centreOf(slotMs) + MsPerSlot + (window.reachMs - SearchMs);
    }
    // The audio kept for the next slot, from this instant: enough for its window, or for a window
    // at no delay and the widest reach (a source or a clock changed: the delay is searched again).
    double keepFromMs() const {
        return std::min(double(nextSlotMs), centreOf(nextSlotMs)) - MaxSearchMs;
    }

    bool clipping(double slotMs) const {
        const std::int64_t from = inputIndexAt(slotMs), to = inputIndexAt(slotMs + MsPerSlot);
        float peak = 0;
        for (const ChunkPeak& c : peaks)
            if (c.first >= from && c.first < to)
                peak = std::max(peak, c.peak);
        std::int64_t atPeak = 0;
        for (const ChunkPeak& c : peaks)
            if (c.first >= from && c.first < to && c.peak == peak)
                atPeak += c.atPeak;
        return peak > 0 && double(atPeak) > clippedShare * double(to - from);
    }

    SlotResult measure(std::int64_t slotMs);
};

SlotResult SlotDetector::Impl::measure(std::int64_t slotMs) {
    SlotResult result;
    result.slotStartUtcMs = slotMs;
    result.band = band;
    const std::int64_t msOfDay = ((slotMs % 86'400'000) + 86'400'000) % 86'400'000;
    result.beacon = BeaconIndexAt(msOfDay, band);
    result.snrDb = -60;
    result.dashDb.fill(-60);
    const double centreMs = centreOf(slotMs);
    const double reachMs = window.reachMs;
    if (clipping(centreMs)) {
        result.audioProblem = SlotAudioProblem::Clipping;
        return result;
    }

    // The audio the search reaches: from the reach before the slot (when it is there) to a little
    // before its end, and as much beyond as the reach adds, all moved by the delay.
    const double slotAt = basebandIndexAt(double(slotMs));
    const std::int64_t slotK = std::llround(basebandIndexAt(centreMs));
    const std::int64_t lo = std::max(
        {basebandBase, validFrom, std::int64_t(std::floor(basebandIndexAt(centreMs - reachMs)))});
    const std::int64_t hi = std::min(basebandBase + std::int64_t(baseband.size()),
                                     std::int64_t(std::floor(basebandIndexAt(
                                         centreMs + MsPerSlot + (reachMs - SearchMs) - 100))));
    if (hi - lo < NoiseBins * 8) {
        result.audioProblem = SlotAudioProblem::Unusable;
        return result;
    }
    const CleanBaseband clean = CleanUp(
        std::span<const Complex>(baseband.data() + (lo - basebandBase), std::size_t(hi - lo)),
        baseRate);
    // The slot's own audio must be there, most of it.
    {
        std::int64_t valid = 0, silent = 0, total = 0;
        for (std::int64_t k = std::max(lo, slotK); k < hi; ++k, ++total) {
            valid += clean.valid[std::size_t(k - lo)];
            silent += clean.silent[std::size_t(k - lo)];
        }
        if (total == 0 || double(silent) > (1 - usableShare) * double(total)) {
            result.audioProblem = SlotAudioProblem::Silent;
            return result;
        }
        if (!clean.usable || double(valid) < usableShare * double(total)) {
            result.audioProblem = SlotAudioProblem::Unusable;
            return result;
        }
    }
    const SearchAudio whitened{clean.whitened.data(), clean.valid.data(), lo, hi};
    const SearchAudio levelled{clean.levelled.data(), clean.valid.data(), lo, hi};

    // Noise per sample: the averaged spectrum's median over the flat band (for the whitened
    // audio, 1 but for the estimate's own error).
    const auto noiseOf = [&](const SearchAudio& z) {
        Fft& welch = ThreadFft(NoiseBins);
        std::vector<double> spectrum(NoiseBins, 0.0);
        int blocks = 0;
        for (std::int64_t k = lo; k + NoiseBins <= hi; k += NoiseBins) {
            bool ok = true;
            for (int i = 0; i < NoiseBins && ok; ++i)
                ok = z.has(k + i);
            if (!ok)
                continue;
            std::copy_n(z.data + (k - lo), NoiseBins, welch.In());
            welch.Run();
            for (int i = 0; i < NoiseBins; ++i)
                spectrum[std::size_t(i)] += std::norm(welch.Out()[i]);
            ++blocks;
        }
        std::vector<double> flat;
        for (int i = 0; i < NoiseBins; ++i)
            if (std::abs((i < NoiseBins / 2 ? i : i - NoiseBins) * baseRate / NoiseBins) <= 200)
                flat.push_back(spectrum[std::size_t(i)] /
                               (double(std::max(blocks, 1)) * NoiseBins));
        // A filter's stop band, where whitening could lift the noise only so far, is not the noise
        // the search meets: a cut off band beside the pitch would set it low.
        std::sort(flat.begin(), flat.end());
        const double high = flat[flat.size() * 4 / 5];
        std::erase_if(flat, [&](double v) { return v < stopBandShare * high; });
        return std::max(flat[flat.size() / 2], 1e-30);
    };
    const double noise = noiseOf(whitened);

    const int usualReach = int(std::lround(SearchMs * baseRate / 1000));
    SearchSpace space{baseRate,     slotK, int(std::lround(reachMs * baseRate / 1000)),
                      SearchHz + 2, noise, falseAlarmsPerSlot};
    const std::vector<KeyingTemplate>& own = keyings[std::size_t(result.beacon)];
    // Each sign the station keys is searched; its fits pooled, strongest first.
    // (With `semis`, each sign's semi-coherent map too.)
    const auto searched = [&](const SearchSpace& in, std::vector<SemiMap>* semis = nullptr) {
        std::vector<std::pair<KeyingFit, const KeyingTemplate*>> found;
        if (semis)
            semis->resize(own.size());
        for (const KeyingTemplate& t : own) {
            SearchSpace here = in;
            here.semiMap = semis ? &(*semis)[std::size_t(&t - own.data())] : nullptr;
            for (const KeyingFit& f : search.Search(t, whitened, here, fitsApartHz, fitsAsked))
                found.emplace_back(f, &t);
        }
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a.first.margin > b.first.margin;
        });
        return found;
    };
    // --- learned offsets: the narrow search beside the wide one, and the wide one's fit map
    std::vector<SemiMap> semis;
    const double narrowShare = NarrowShare(narrow);
    space.falseAlarms *= 1 - narrowShare;
    std::vector<std::pair<KeyingFit, const KeyingTemplate*>> fits =
        searched(space, keepMaps ? &semis : nullptr);
    const NarrowSpaces near = NarrowSpace(space, narrow, falseAlarmsPerSlot * narrowShare);
    if (keepMaps) {
        SlotFitMaps& kept = maps.emplace_back();
        for (std::size_t s = 0; s < own.size(); ++s) {
            kept.signs.push_back(
                {FitMapOf(semis[s], result, own[s], slotK, basebandIndexAt(centreMs),
                          centreMs - double(slotMs), baseRate),
                 {}});
            if (narrow.on)
                kept.signs.back().near =
                    NearFitMapOf(own[s], whitened, near.whole, result, basebandIndexAt(centreMs),
                                 centreMs - double(slotMs), NearMarginHz, NearMarginMs);
        }
    }
    if (narrow.on)
        fits = WithNarrowFits(
            std::move(fits),
            WithNarrowFits(searched(near.whole), searched(near.core), fitsApartHz, baseRate),
            fitsApartHz, baseRate);
    // ---
    if (fits.empty())
        return result;

    // The next slot's station may key a little early: the scheduled one's silence after its last
    // dash is looked at until shortly before the slot's end; beyond the usual reach, until
    // shortly before the next slot's keying as this fit places it.
    const std::int64_t slotEndsAt =
        std::llround(basebandIndexAt(centreMs + MsPerSlot - nextKeysEarlyMs));
    const auto silentUntilFor = [&](std::int64_t start) {
        return slotEndsAt + std::max<std::int64_t>(0, start - slotK - usualReach);
    };
    // A fit at the learned offsets, where the steady-tone test asks a little more (alternatives.h).
    const auto atLearned = [&](const KeyingFit& f) {
        return narrow.on &&
               std::abs(f.offsetHz - near.whole.centreHz) <= near.whole.searchHz + 0.5 &&
               std::abs(double(f.start - near.whole.slotIndex)) <= near.whole.reach + 2;
    };
    // The strongest fit that holds against the other explanations; the strongest of all when none.
    std::size_t taken = 0;
    bool heard = false;
    std::vector<double> dotFits;
    std::vector<DotFitAt> dotFitsAt;
    double dotFitsHz = 0;
    double levelledNoise = 0; // measured when first asked for
    for (std::size_t i = 0; i < std::min(fits.size(), fitsAsked) && !heard; ++i) {
        const auto& [fit, keying] = fits[i];
        if (fit.margin <= 1)
            break;
        // Beside a strong keying that is not the station's, its sidelobes fit too.
        bool shadowed = false;
        for (std::size_t r = 0; r < i; ++r)
            shadowed = shadowed || (std::abs(fits[r].first.offsetHz - fit.offsetHz) < shadowHz &&
                                    fits[r].first.margin > shadowRatio * fit.margin);
        if (shadowed)
            continue;
        if (levelledNoise == 0)
            levelledNoise = noiseOf(levelled);
        if (!KeyedOnAndOff(*keying, whitened, levelled, fit.start, fit.offsetHz, baseRate, noise,
                           levelledNoise, silentUntilFor(fit.start), atLearned(fit)))
            continue;
        dotFitsAt.clear();
        dotFitsHz = fit.offsetHz;
        dotFits = DotFits(keyings, whitened, slotK, space.reach, fit.offsetHz, baseRate, noise,
                          &dotFitsAt);
        if (AnotherStationFitsBetter(dotFits, result.beacon))
            continue;
        taken = i;
        heard = true;
    }
    // --- every station asked which keying fits best, for the schedule watch: at the last fit
    // asked, or at the strongest when every fit was turned down before. Another station than the
    // scheduled one must key on and off at its own best start (a steady tone fits best the
    // station keying the most dots).
    if (dotFits.empty() && fits.front().first.margin > 1) {
        dotFitsHz = fits.front().first.offsetHz;
        dotFits =
            DotFits(keyings, whitened, slotK, space.reach, dotFitsHz, baseRate, noise, &dotFitsAt);
    }
    result.bestStation = BestStationOf(dotFits);
    if (const int other = result.bestStation.beacon; other >= 0 && other != result.beacon) {
        const DotFitAt& at = dotFitsAt[std::size_t(other)];
        if (levelledNoise == 0)
            levelledNoise = noiseOf(levelled);
        if (!KeyedOnAndOff(*at.keying, whitened, levelled, at.start, dotFitsHz, baseRate, noise,
                           levelledNoise, silentUntilFor(at.start)))
            result.bestStation = {};
    }
    // ---
    // Nothing heard in a search wider than usual: its strongest fit may lie on a neighbouring
    // slot's keying. The slot is measured at the strongest fit of the usual search instead, as
    // when the delay is known.
    if (!heard && space.reach > usualReach) {
        SearchSpace usual = space;
        usual.reach = usualReach;
        fits = searched(usual);
        taken = 0;
        if (fits.empty())
            return result;
    }
    const auto& [fit, keying] = fits[taken];
    const FitLevels levels = MeasureLevels(*keying, levelled, fit.start, fit.offsetHz, baseRate);
    result.snrDb = levels.snrDb;
    result.dashDb = levels.dashDb;
    result.offsetHz = fit.offsetHz;
    result.offsetMs = (double(fit.start) - slotAt) / baseRate * 1000;
    // A row that says heard says so with offsets inside the search and an SNR above the floor.
    result.heard = heard && std::abs(result.offsetHz) <= SearchHz + 2 &&
                   std::abs(double(fit.start - slotK)) / baseRate * 1000 <= reachMs + 20 &&
                   result.snrDb > heardSnrFloorDb;
    result.steps = result.heard ? StepsOnLadder(levels) : 0;
    return result;
}

SlotDetector::SlotDetector(double sampleRateHz, int band, double pitchHz, double firstSampleUtcMs) {
    if (const std::string problem = DetectorSettingsProblem(sampleRateHz, band, pitchHz);
        !problem.empty())
        throw std::invalid_argument(problem);
    impl_ = std::make_unique<Impl>(sampleRateHz, band, pitchHz, firstSampleUtcMs);
}

SlotDetector::~SlotDetector() = default;

std::vector<SlotResult> SlotDetector::Feed(std::span<const float> samples) {
    Impl& d = *impl_;
    std::vector<SlotResult> results;
    // In pieces of a second or so, so that the first stage's input stays small.
    const std::size_t chunk = std::size_t(d.rate);
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        const std::span<const float> part =
            samples.subspan(at, std::min(chunk, samples.size() - at));
        d.stage1Out.clear();
        d.notePeaks(part);
        d.first.Push(part, d.stage1Out);
        d.second.Push(d.stage1Out, d.baseband);
        d.inputCount += std::int64_t(part.size());
        const double reachedMs = d.firstUtcMs + double(d.inputCount) * 1000 / d.rate;
        while (reachedMs + 0.5 * 1000 / d.rate >= d.endOf(d.nextSlotMs)) {
            results.push_back(d.measure(d.nextSlotMs));
            d.nextSlotMs += MsPerSlot;
            // Keep what the next slot's search may reach back to.
            const std::int64_t keepFrom =
                std::int64_t(std::floor(d.basebandIndexAt(d.keepFromMs()))) - 2;
            if (keepFrom > d.basebandBase) {
                const std::int64_t drop = std::min<std::int64_t>(keepFrom - d.basebandBase,
                                                                 std::int64_t(d.baseband.size()));
                d.baseband.erase(d.baseband.begin(), d.baseband.begin() + drop);
                d.basebandBase += drop;
            }
            const std::int64_t keepInput = d.inputIndexAt(d.keepFromMs());
            while (!d.peaks.empty() && d.peaks.front().first + std::int64_t(clipChunk) <= keepInput)
                d.peaks.pop_front();
        }
    }
    return results;
}

std::vector<SlotResult> SlotDetector::Finish() {
    Impl& d = *impl_;
    std::vector<SlotResult> results;
    const double reachedMs = d.firstUtcMs + double(d.inputCount) * 1000 / d.rate;
    while (reachedMs + 0.5 * 1000 / d.rate >= d.centreOf(d.nextSlotMs) + MsPerSlot) {
        results.push_back(d.measure(d.nextSlotMs));
        d.nextSlotMs += MsPerSlot;
    }
    return results;
}

void SlotDetector::SetWindow(const SearchWindow& window) {
    SearchWindow& w = impl_->window;
    w = window;
    w.reachMs = std::isfinite(w.reachMs) ? std::clamp(w.reachMs, SearchMs, MaxSearchMs) : SearchMs;
    w.driftPpm = std::isfinite(w.driftPpm) ? std::clamp(w.driftPpm, -1e4, 1e4) : 0.0;
    w.anchorUtcMs = std::isfinite(w.anchorUtcMs) ? w.anchorUtcMs : 0.0;
    w.delayMs = std::isfinite(w.delayMs) ? w.delayMs : 0.0;
    // The delay held to its range where the next slot is measured, and the drift about it.
    const double next = double(impl_->nextSlotMs);
    w.delayMs = std::clamp(w.DelayAt(next), -MaxDelayMs, MaxDelayMs);
    w.anchorUtcMs = next;
}

const SearchWindow& SlotDetector::Window() const {
    return impl_->window;
}

void SlotDetector::SetNarrowSearch(const NarrowSearch& narrow) {
    impl_->narrow = narrow;
}

void SlotDetector::KeepFitMaps(bool keep) {
    impl_->keepMaps = keep;
}

std::vector<SlotFitMaps> SlotDetector::TakeFitMaps() {
    return std::exchange(impl_->maps, {});
}

SlotResult MeasureSlot(std::span<const float> audio, double sampleRateHz, double audioStartUtcMs,
                       std::int64_t slotStartUtcMs, int band, double pitchHz) {
    return MeasureSlot(audio, sampleRateHz, audioStartUtcMs, slotStartUtcMs, band, pitchHz, {});
}

SlotResult MeasureSlot(std::span<const float> audio, double sampleRateHz, double audioStartUtcMs,
                       std::int64_t slotStartUtcMs, int band, double pitchHz,
                       const SearchWindow& window) {
    // Start the stream no earlier than the search reaches, so that the first slot whole is this
    // one.
    const double delay = window.DelayAt(double(slotStartUtcMs));
    const double reach = std::clamp(window.reachMs, SearchMs, MaxSearchMs);
    const double from = std::max(
        audioStartUtcMs, std::min(double(slotStartUtcMs), double(slotStartUtcMs) + delay - reach));
    const auto skip =
        std::size_t(std::max(0.0, std::floor((from - audioStartUtcMs) * sampleRateHz / 1000)));
    SlotDetector detector(sampleRateHz, band, pitchHz,
                          audioStartUtcMs + double(skip) * 1000 / sampleRateHz);
    detector.SetWindow(window);
    const double endMs = double(slotStartUtcMs + MsPerSlot) + delay + (reach - SearchMs);
    const auto until = std::size_t(std::min<double>(
        double(audio.size()), std::ceil((endMs - audioStartUtcMs) * sampleRateHz / 1000) + 1));
    if (skip >= until)
        throw std::invalid_argument("the audio does not cover the slot");
    for (const SlotResult& r : detector.Feed(audio.subspan(skip, until - skip)))
        if (r.slotStartUtcMs == slotStartUtcMs)
            return r;
    throw std::invalid_argument("the audio does not cover the slot");
}

std::string DetectorSettingsProblem(double sampleRateHz, int band, double pitchHz) {
    if (!(sampleRateHz >= MinSampleRateHz && sampleRateHz <= MaxSampleRateHz))
        return "sample rate out of range 8000..48000 Hz";
    if (band < 0 || band >= BandCount)
        return "band out of range";
    if (!(pitchHz >= MinPitchHz && pitchHz <= MaxPitchHz) || pitchHz + 400 > sampleRateHz / 2)
        return "pitch out of range 300..3000 Hz (and 400 Hz below half the sample rate)";
    return {};
}
