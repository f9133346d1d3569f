// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wave images played through the desktop sound server (libpulse, asynchronous API), one at a
// time, without the caller ever waiting: a libpulse thread connects and plays. With no server, or
// when it goes away, the output stays silent and connects again after a few seconds, then less
// and less often (up to eight times the retry interval) while none answers. Why a clip was
// refused or ended early goes to the logging category "halvaro.sound" (sound/sound_log.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

struct pa_context;
struct pa_threaded_mainloop;

class SoundOutput {
public:
    struct Options {
        std::string server;                      // a libpulse server string; empty: the usual
        std::chrono::milliseconds retryInterval; // before the first new attempt to connect
    };
    static constexpr std::chrono::milliseconds DefaultRetryInterval{5000};

    // What became of a Play: started, or the reason it was refused. Tests as true when started.
    enum class Outcome {
        Started,
        NotConnected, // no connection to a server (yet)
        Busy,         // a clip this output started still plays
        NotPlayable,  // not a PCM wave image this output can play, or no samples
        Refused,      // the server or libpulse would not make a stream
    };
    class PlayResult {
    public:
        PlayResult(Outcome outcome) : outcome_(outcome) {}
        operator bool() const { return outcome_ == Outcome::Started; }
        Outcome outcome() const { return outcome_; }

    private:
        Outcome outcome_;
    };

    SoundOutput();
    explicit SoundOutput(Options options);
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Starts a complete RIFF/WAVE image and returns at once: started, or refused when there is
    // no connection to a server yet, while a clip it started still plays (up to its last
    // sample), or when the image is not PCM it can play. The bytes are read after the call
    // returns and must stay valid until the clip has ended.
    PlayResult Play(std::span<const std::uint8_t> waveImage);

    // Other streams on this output's connection (sound/capture.h). `watch` runs on the sound
    // thread with its lock held: with the context whenever it becomes ready (at once, on the
    // calling thread, when it is ready now), with null when it is lost. It never runs after
    // Unwatch has returned. The loop is null when libpulse could not make one.
    int Watch(std::function<void(pa_context*)> watch);
    void Unwatch(int id);
    pa_threaded_mainloop* Loop() const;

    bool Connected() const;
    // From an accepted Play until the clip's last sample is played out, or the stream or the
    // connection failed. Judged from the server's reports on the stream, within a few
    // milliseconds: played out is when the sink has taken the last sample and only its latency,
    // which a clip started next passes through too, is left.
    bool Playing() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

const char* ToString(SoundOutput::Outcome outcome);
