// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the WAV reader: any bytes as a recording must give either a reason or a supported format,
// and then only finite samples, never more than the bytes hold; never a crash or a hang.
#include "listen/wav_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    WavReader reader(in);
    const WavFormat& f = reader.Format();
    const bool width = f.isFloat ? (f.bitsPerSample == 32 || f.bitsPerSample == 64)
                                 : (f.bitsPerSample == 8 || f.bitsPerSample == 16 ||
                                    f.bitsPerSample == 24 || f.bitsPerSample == 32);
    if (reader.Error().empty() &&
        (f.sampleRate < 8000 || f.sampleRate > 48000 || f.channels < 1 || f.channels > 2 || !width))
        std::abort(); // accepted what it must refuse
    std::vector<float> samples;
    while (reader.Read(samples, 61) > 0) {
    }
    if (!reader.Error().empty() && !samples.empty())
        std::abort();
    if (samples.size() > size) // a sample takes a byte at least
        std::abort();
    for (float v : samples)
        if (!std::isfinite(v))
            std::abort();
    return 0;
}
