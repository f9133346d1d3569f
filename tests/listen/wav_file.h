// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WAV files written byte by byte for the tests, right or deliberately wrong.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct WavLayout {
    int tag = 1;    // 1 PCM, 3 float, 0xFFFE extensible
    int subTag = 1; // the extensible format's sub-format
    int channels = 1;
    int rate = 12000;
    int bits = 16;
    int blockAlign = -1;         // -1: as the format says
    bool listChunkFirst = false; // an extra chunk before the format, as some recorders write
};

inline void putLe(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}

// The file's bytes; `samples` interleaved when stereo, full scale +-1.
inline std::string WavBytes(const WavLayout& w, const std::vector<float>& samples) {
    std::string data;
    const bool isFloat = w.tag == 3 || (w.tag == 0xFFFE && w.subTag == 3);
    for (float v : samples) {
        // Integers scaled by 2^(bits-1), rounded and held to their range.
        const auto pcm = [&](int bits) {
            const double top = std::ldexp(1.0, bits - 1);
            return std::int64_t(std::llround(std::fmax(-top, std::fmin(top - 1, double(v) * top))));
        };
        if (w.bits == 32 && isFloat) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            putLe(data, bits, 4);
        } else if (w.bits == 64 && isFloat) {
            const double d = v;
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            putLe(data, bits, 8);
        } else if (w.bits == 8) {
            putLe(data, std::uint64_t(pcm(8) + 128), 1); // unsigned
        } else if (w.bits == 16 || w.bits == 24 || w.bits == 32) {
            putLe(data, std::uint64_t(pcm(w.bits)), w.bits / 8);
        } else {
            putLe(data, 0, w.bits / 8);
        }
    }
    std::string fmt;
    const int align = w.blockAlign >= 0 ? w.blockAlign : w.channels * w.bits / 8;
    putLe(fmt, std::uint32_t(w.tag), 2);
    putLe(fmt, std::uint32_t(w.channels), 2);
    putLe(fmt, std::uint32_t(w.rate), 4);
    putLe(fmt, std::uint32_t(w.rate * align), 4);
    putLe(fmt, std::uint32_t(align), 2);
    putLe(fmt, std::uint32_t(w.bits), 2);
    if (w.tag == 0xFFFE) {
        putLe(fmt, 22, 2);
        putLe(fmt, std::uint32_t(w.bits), 2);
        putLe(fmt, w.channels == 2 ? 3 : 4, 4);
        putLe(fmt, std::uint32_t(w.subTag), 2);
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string body = "WAVE";
    if (w.listChunkFirst) {
        body += "LIST";
        putLe(body, 5, 4);
        body += std::string("INFO\0\0", 6); // odd size, padded
    }
    body += "fmt ";
    putLe(body, std::uint32_t(fmt.size()), 4);
    body += fmt;
    body += "data";
    putLe(body, std::uint32_t(data.size()), 4);
    body += data;
    std::string file = "RIFF";
    putLe(file, std::uint32_t(body.size()), 4);
    return file + body;
}
