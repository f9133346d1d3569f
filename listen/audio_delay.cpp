// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/audio_delay.h"

#include <cmath>

// Puts a delay set by the user and the tracker's estimate behind one set of answers: while a delay
// is set, slots no longer reach the tracker and its state is not consulted.
void AudioDelay::Set(std::optional<double> fixedMs) {
    fixedMs_ = fixedMs;
    tracker_.Reset();
}

void AudioDelay::Add(const SlotResult& slot) {
    if (!fixedMs_)
        tracker_.Add(slot);
}

SearchWindow AudioDelay::Window() const {
    return fixedMs_ ? SearchWindow{.delayMs = *fixedMs_} : tracker_.Window();
}

AudioDelayState AudioDelay::Now() const {
    AudioDelayState now;
    now.fixedMs = fixedMs_;
    now.found = fixedMs_ || tracker_.State() == DelayState::Locked;
    now.delayMs = fixedMs_ ? *fixedMs_ : tracker_.DelayMs();
    now.atEdge = !fixedMs_ && tracker_.EdgeWarning();
    return now;
}

std::optional<AudioDelayState> AudioDelay::Tell() {
    const AudioDelayState now = Now();
    // The comparison is with what was last told, so small moves add up: told at 100 ms, 130 is
    // silent, 150 is told.
    if (told_ && told_->fixedMs == now.fixedMs && told_->found == now.found &&
        told_->atEdge == now.atEdge && std::abs(told_->delayMs - now.delayMs) < ToldStepMs)
        return std::nullopt;
    told_ = now;
    return now;
}
