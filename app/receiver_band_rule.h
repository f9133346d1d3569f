// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which band the receiver is on, for listening: its rigctld's reading while readings come (none
// off the beacon bands), nothing while the program hops (each slot is planned on its own band),
// else the band the user chose ("Receiver on:"). Never the band tab on view. Pure (no Qt, no
// clock): the instants are given.

#include <cstdint>
#include <optional>

class ReceiverBandRule {
public:
    // A reading older than this no longer tells the band: the user's choice does.
    static constexpr std::int64_t ReadingKeptMs = 3000;

    // Readings come every `readEveryMs`: a change read happened up to that long before.
    explicit ReceiverBandRule(std::int64_t readEveryMs) : readEveryMs_(readEveryMs) {}

    void Choose(int band) { chosen_ = band; }
    int Chosen() const { return chosen_; }
    void Read(std::int64_t hz, std::int64_t atUtcMs);
    void SetHopping(bool hopping) { hopping_ = hopping; }

    // The band measured at `nowUtcMs`.
    std::optional<int> At(std::int64_t nowUtcMs) const;

    // The band from an instant on, as the slot cutter is told it.
    struct Change {
        std::optional<int> band;
        double fromUtcMs;
    };
    // The change since last told, if any; the first call always tells. A change read from
    // rigctld is dated a reading's interval back, so that the slot it may have fallen in is
    // measured on neither band.
    std::optional<Change> Follow(std::int64_t nowUtcMs);
    // The next Follow tells the band whatever it is (a cutter made afresh).
    void TellAfresh() { told_ = false; }

private:
    std::int64_t readEveryMs_;
    int chosen_ = 0;
    bool hopping_ = false;
    std::optional<std::int64_t> rigHz_;
    std::int64_t readAt_ = 0;
    bool told_ = false;
    std::optional<int> toldBand_;
};
