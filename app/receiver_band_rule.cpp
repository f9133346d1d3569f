// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/receiver_band_rule.h"

#include "rig/band_follow.h"

void ReceiverBandRule::Read(std::int64_t hz, std::int64_t atUtcMs) {
    rigHz_ = hz;
    readAt_ = atUtcMs;
}

std::optional<int> ReceiverBandRule::At(std::int64_t nowUtcMs) const {
    if (hopping_)
        return std::nullopt;
    if (rigHz_ && nowUtcMs - readAt_ <= ReadingKeptMs)
        return BandAtFrequency(*rigHz_);
    return chosen_;
}

std::optional<ReceiverBandRule::Change> ReceiverBandRule::Follow(std::int64_t nowUtcMs) {
    const std::optional<int> now = At(nowUtcMs);
    if (told_ && now == toldBand_)
        return std::nullopt;
    told_ = true;
    toldBand_ = now;
    const bool fromRig = rigHz_ && !hopping_;
    return Change{now, double(nowUtcMs - (fromRig ? readEveryMs_ : 0))};
}
