#pragma once
// Wave images played through the desktop sound server (libpulse, asynchronous API), one at a
// time, without the caller ever waiting: a libpulse thread connects, plays and drains. With no
// server, or when it goes away, the output stays silent and connects again every few seconds.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

class SoundOutput {
public:
    struct Options {
        std::string server;                      // a libpulse server string; empty: the usual
        std::chrono::milliseconds retryInterval; // between attempts to connect
    };
    static constexpr std::chrono::milliseconds DefaultRetryInterval{5000};

    SoundOutput();
    explicit SoundOutput(Options options);
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Starts a complete RIFF/WAVE image and returns at once: true when it was accepted; false
    // when there is no connection to a server yet, while a clip it started still plays (up to
    // its last sample), or when the image is not PCM it can play. The bytes are read after the
    // call returns and must stay valid until the clip has ended.
    bool Play(std::span<const std::uint8_t> waveImage);

    bool Connected() const;
    // From an accepted Play until the server has played the clip's last sample, or the stream
    // or the connection failed.
    bool Playing() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
