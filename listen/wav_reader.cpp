// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/wav_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Decodes a WAV stream front to back, without seeking. The constructor walks the chunks, takes the
// format from "fmt ", and stops at the first byte of "data", leaving there the stream, the format
// and the count of bytes to come. Read then continues from that position, turning blocks of frames
// into mono floats through sampleAt. A header that is refused sets error_, after which Read gives
// nothing, so Error() is to be checked first.
constexpr int formatPcm = 1;
constexpr int formatFloat = 3;
constexpr int formatExtensible = 0xFFFE;
// A data chunk size that says "up to the end of the file" (streamed recordings). A recorder that
// stopped before it went back to write the size leaves 0, or a size beyond the file's end: both
// are read to the end too, as the samples are there.
constexpr std::uint32_t sizeUnknown = 0xFFFFFFFF;

// Put together byte by byte, so the host's byte order and the alignment of p do not matter. The
// casts come before the shifts because a top byte of 0x80 or more would not fit a signed int.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

bool readExactly(std::istream& in, unsigned char* to, std::size_t n) {
    in.read(reinterpret_cast<char*>(to), std::streamsize(n));
    return std::size_t(in.gcount()) == n;
}

// Skips n bytes; false when the stream ends first.
bool skip(std::istream& in, std::uint64_t n) {
    // Reads the bytes away instead of seeking: this works on a pipe too, and a chunk that claims
    // more than the stream holds is noticed.
    std::array<char, 4096> sink;
    while (n > 0) {
        const std::size_t step = std::size_t(std::min<std::uint64_t>(n, sink.size()));
        in.read(sink.data(), std::streamsize(step));
        if (std::size_t(in.gcount()) != step)
            return false;
        n -= step;
    }
    return true;
}

// Far beyond full scale is as meaningless as not a number; both would poison the sums that follow.
float sane(double v) {
    // The clamp comes before the narrowing, as a 64-bit value may lie outside the range of float.
    // Infinities become 0, not the limit.
    return std::isfinite(v) ? float(std::clamp(v, -1e4, 1e4)) : 0.0f;
}

} // namespace

// Integers are divided by half their range, so the lowest value gives exactly -1 and the highest
// just under 1: in 8 bits, 0 gives -1 and 255 gives 127/128.
float WavReader::sampleAt(const unsigned char* p) const {
    switch (format_.bitsPerSample) {
    case 8: // unsigned, 128 the middle
        return float(int(p[0]) - 128) / 128.0f;
    case 16:
        return float(std::int16_t(le16(p))) / 32768.0f;
    case 24: // the sign taken from the top byte
        // The three bytes fill the upper part of a 32-bit word, and dividing by 256 brings the
        // value back with its sign: FF FF FF becomes -256, then -1.
        return float(std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                  std::uint32_t(p[2]) << 24) /
                     256) /
               8388608.0f;
    case 32:
        if (format_.isFloat) {
            const std::uint32_t bits = le32(p);
            float v;
            std::memcpy(&v, &bits, sizeof v);
            return sane(v);
        }
        return float(double(std::int32_t(le32(p))) / 2147483648.0);
    // Only 64 bits can get here, since the constructor refuses the other sizes.
    default: { // 64-bit float
        const std::uint64_t bits = std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return sane(v);
    }
    }
}

WavReader::WavReader(std::istream& in) : in_(in) {
    std::array<unsigned char, 12> riff{};
    if (!readExactly(in_, riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        error_ = "not a RIFF/WAVE file";
        return;
    }
    bool haveFormat = false;
    int tag = 0, blockAlign = 0;
    for (;;) {
        std::array<unsigned char, 8> chunk{};
        if (!readExactly(in_, chunk.data(), chunk.size())) {
            error_ = haveFormat ? "no data chunk" : "no fmt chunk";
            return;
        }
        const std::uint32_t size = le32(chunk.data() + 4);
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            std::array<unsigned char, 40> fmt{};
            // At most 40 bytes are kept, enough for the extensible form; the rest is skipped along
            // with the pad byte that follows a chunk of odd size. A size of 41 keeps 40 and skips
            // 2.
            const std::size_t keep = std::min<std::size_t>(size, fmt.size());
            if (size < 16) {
                error_ = "fmt chunk too short";
                return;
            }
            if (!readExactly(in_, fmt.data(), keep) || !skip(in_, size - keep + (size & 1))) {
                error_ = "truncated header";
                return;
            }
            tag = le16(fmt.data());
            format_.channels = le16(fmt.data() + 2);
            // Capped so that a huge rate cannot turn negative as an int; the range check below
            // then refuses it.
            format_.sampleRate = int(std::min<std::uint32_t>(le32(fmt.data() + 4), 1u << 30));
            blockAlign = le16(fmt.data() + 12);
            format_.bitsPerSample = le16(fmt.data() + 14);
            if (tag == formatExtensible) {
                if (size < 40) {
                    error_ = "extensible fmt chunk too short";
                    return;
                }
                tag = le16(fmt.data() + 24); // the sub-format GUID's leading code
            }
            haveFormat = true;
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            if (!haveFormat) {
                error_ = "no fmt chunk before the data";
                return;
            }
            // With the size unknown the count is made endless, and the end of the stream stops
            // Read instead.
            dataLeft_ =
                size == sizeUnknown || size == 0 ? std::numeric_limits<std::uint64_t>::max() : size;
            break;
        } else if (!skip(in_, std::uint64_t(size) + (size & 1))) {
            error_ = haveFormat ? "no data chunk" : "no fmt chunk";
            return;
        }
    }
    format_.isFloat = tag == formatFloat;
    const int bits = format_.bitsPerSample;
    // sampleAt relies on this check: it picks the decoding by bit count and looks at isFloat only
    // for 32 bits.
    if (!((tag == formatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
          (tag == formatFloat && (bits == 32 || bits == 64)))) {
        error_ = "unsupported format: " + std::to_string(format_.bitsPerSample) + "-bit " +
                 (tag == formatPcm     ? std::string("PCM")
                  : tag == formatFloat ? std::string("float")
                                       : "encoding " + std::to_string(tag)) +
                 " (PCM 8, 16, 24 or 32-bit, or 32 or 64-bit float)";
        return;
    }
    if (format_.channels != 1 && format_.channels != 2) {
        error_ =
            "unsupported channel count " + std::to_string(format_.channels) + " (mono or stereo)";
        return;
    }
    if (format_.sampleRate < 8000 || format_.sampleRate > 48000) {
        error_ =
            "sample rate " + std::to_string(format_.sampleRate) + " Hz out of range 8000..48000";
        return;
    }
    // Read works out the frame size from channels and bits, so the samples must be packed: 24-bit
    // stereo needs a block of 6, and one of 8 is refused.
    if (blockAlign != format_.channels * format_.bitsPerSample / 8) {
        error_ = "inconsistent fmt chunk (block size " + std::to_string(blockAlign) + ")";
        return;
    }
}

std::size_t WavReader::Read(std::vector<float>& out, std::size_t frames) {
    if (!error_.empty() || dataLeft_ == 0 || frames == 0)
        return 0;
    const std::size_t bytesPerSample = std::size_t(format_.bitsPerSample / 8);
    const std::size_t frameBytes = bytesPerSample * std::size_t(format_.channels);
    // Counts whole frames only: with 7 bytes left and frames of 4, one is read and the last 3
    // bytes never are.
    const std::size_t want = std::size_t(std::min<std::uint64_t>(frames, dataLeft_ / frameBytes));
    if (want == 0)
        return 0;
    block_.resize(want * frameBytes);
    in_.read(block_.data(), std::streamsize(block_.size()));
    const std::size_t got = std::size_t(in_.gcount()) / frameBytes;
    // A short read means the stream has ended, whatever the header claimed. Setting the count to 0
    // makes later calls return at once.
    dataLeft_ = got == want ? dataLeft_ - want * frameBytes : 0;
    const auto* p = reinterpret_cast<const unsigned char*>(block_.data());
    const float perChannel = 1.0f / float(format_.channels);
    for (std::size_t f = 0; f < got; ++f) {
        float sum = 0;
        // Channels are interleaved, so p simply moves on from sample to sample across the frames.
        for (int c = 0; c < format_.channels; ++c, p += bytesPerSample)
            sum += sampleAt(p);
        out.push_back(sum * perChannel);
    }
    return got;
}
