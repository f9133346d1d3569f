// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A recording of one of the sound server's sources (a receiver's audio, or the monitor of a sink
// that an SDR program plays to) on the connection the clips play through (sound/sound_output.h):
// 12 kHz mono float, in blocks that each carry the UTC instant of their first sample, taken from
// the stream's own timing (how long ago the server captured what is read now). Every call returns
// at once; the handlers run on the sound thread. A source that vanishes, a server that goes away
// or stops answering: the recording pauses with a reason and resumes by itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class SoundOutput;

class SoundCapture {
public:
    static constexpr int SampleRate = 12000;

    struct Handlers {
        // The next samples and the UTC instant of the first (Unix ms, fractional). A block follows
        // the one before without a gap when its instant is that one's plus its length; after a
        // gap, a pause or a correction of the timing the instant jumps.
        std::function<void(std::span<const float> samples, double firstSampleUtcMs)> block;
        // Empty: recording; else why not ("source gone", "no sound server", ...). Only changes.
        std::function<void(const std::string& reason)> state;
    };

    SoundCapture(SoundOutput& connection, Handlers handlers);
    // No handler runs after this returns.
    ~SoundCapture();
    SoundCapture(const SoundCapture&) = delete;
    SoundCapture& operator=(const SoundCapture&) = delete;

    // Records `source` ("default" or a name as the server gives it), from now on and whenever it
    // can again; a recording of another source ends.
    void Start(const std::string& source);
    void Stop();

    // Every source by name and description, the default first; sinks' monitors included.
    using Sources = std::vector<std::pair<std::string, std::string>>;
    // `done` runs once, on the sound thread (or at once, with none, when not connected).
    void ListSources(std::function<void(Sources)> done);

    // How long no samples may come from a recording stream before it counts as stalled.
    static constexpr int StallMs = 2500;
    // How often a source that could not be recorded is tried again.
    static constexpr int RetryMs = 2000;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
