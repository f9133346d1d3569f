// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/detector.h"

#include <stdexcept>

struct SlotDetector::Impl {};

SlotDetector::SlotDetector(double sampleRateHz, int band, double pitchHz, double) {
    if (const std::string problem = DetectorSettingsProblem(sampleRateHz, band, pitchHz); !problem.empty())
        throw std::invalid_argument(problem);
    impl_ = std::make_unique<Impl>();
}

SlotDetector::~SlotDetector() = default;

std::vector<SlotResult> SlotDetector::Feed(std::span<const float>) { return {}; }

SlotResult MeasureSlot(std::span<const float>, double, double, std::int64_t slotStartUtcMs, int band,
                       double) {
    SlotResult r;
    r.slotStartUtcMs = slotStartUtcMs;
    r.band = band;
    return r;
}

std::string DetectorSettingsProblem(double sampleRateHz, int band, double pitchHz) {
    if (!(sampleRateHz >= MinSampleRateHz && sampleRateHz <= MaxSampleRateHz))
        return "sample rate out of range 8000..48000 Hz";
    if (band < 0 || band >= 5)
        return "band out of range";
    if (!(pitchHz >= MinPitchHz && pitchHz <= MaxPitchHz) || pitchHz + 400 > sampleRateHz / 2)
        return "pitch out of range 300..3000 Hz (and 400 Hz below half the sample rate)";
    return {};
}
