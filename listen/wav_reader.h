// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WAV files read as a stream of mono samples: the header first, then block by block, so that a
// recording of a day needs no more memory than a block. Accepts PCM of 8, 16, 24 and 32 bits and
// float of 32 and 64 bits (also in the extensible format), mono or stereo (mixed down), 8000..48000
// Hz; anything else is refused with a one-line reason. The file is untrusted: any content gives a
// result or a reason.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct WavFormat {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
};

class WavReader {
public:
    // Reads the header from `in`, which must outlive the reader.
    explicit WavReader(std::istream& in);

    // Empty when the header was read and the format is supported; else why not, e.g.
    // "not a RIFF/WAVE file", "unsupported format: 12-bit PCM".
    const std::string& Error() const { return error_; }
    const WavFormat& Format() const { return format_; }

    // Appends up to `frames` mono samples (full scale +-1; stereo frames averaged) to `out` and
    // returns how many; 0 at the end of the data. A file cut short ends at its last whole frame;
    // a data size of 0 or 0xFFFFFFFF (not yet known when the header was written) reads to the end;
    // non-finite float samples read as silence.
    std::size_t Read(std::vector<float>& out, std::size_t frames);

private:
    float sampleAt(const unsigned char* p) const; // one channel's sample, full scale +-1

    std::istream& in_;
    std::string error_;
    WavFormat format_;
    std::uint64_t dataLeft_ = 0; // bytes of sample data still to read
    std::vector<char> block_;
};
