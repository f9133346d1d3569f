// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// RIFF/WAVE images in memory: PCM, mono or more channels, 8-bit unsigned or 16-bit signed.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct WaveFormat {
    int channels = 1;
    int samplesPerSecond = 0;
    int bitsPerSample = 8; // 8: unsigned, silence 128; 16: signed little-endian, silence 0
};

struct WaveView {
    WaveFormat format;
    std::span<const std::uint8_t> samples; // the "data" chunk's bytes
};

// A complete image: header, "fmt ", "data" (with its pad byte when odd), then a LIST/INFO chunk
// whose one ISFT entry names the software that made it.
std::vector<std::uint8_t> MakeWaveImage(const WaveFormat& format,
                                        std::span<const std::uint8_t> samples,
                                        std::string_view software);

// The format and samples of an image; nothing when it is not a PCM wave this program plays.
std::optional<WaveView> ReadWaveImage(std::span<const std::uint8_t> image);
