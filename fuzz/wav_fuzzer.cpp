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
    if (reader.Error().empty() &&
        (f.sampleRate < 8000 || f.sampleRate > 48000 || f.channels < 1 || f.channels > 2 ||
         (f.bitsPerSample != 16 && f.bitsPerSample != 32)))
        std::abort(); // accepted what it must refuse
    std::vector<float> samples;
    while (reader.Read(samples, 61) > 0) {
    }
    if (!reader.Error().empty() && !samples.empty())
        std::abort();
    if (samples.size() * 2 > size)
        std::abort();
    for (float v : samples)
        if (!std::isfinite(v))
            std::abort();
    return 0;
}
