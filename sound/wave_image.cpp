// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/wave_image.h"

#include <algorithm>
#include <cstring>

namespace {

// Fills an image of known size front to back.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    // Low byte first whatever the host's byte order: 44100 (0xAC44) goes out as 44 AC 00 00. No
    // write checks for the end of the image, so MakeWaveImage must size it for all of them.
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_[at_++] = std::uint8_t(v >> (8 * i));
    }
    void u16(std::uint16_t v) {
        out_[at_++] = std::uint8_t(v);
        out_[at_++] = std::uint8_t(v >> 8);
    }
    void id(const char (&id)[5]) { bytes(std::as_bytes(std::span(id, 4))); }
    void bytes(std::span<const std::byte> b) {
        if (b.empty())
            return; // an empty span may have no address, which memcpy must not be given
        std::memcpy(out_.data() + at_, b.data(), b.size());
        at_ += b.size();
    }
    void zeros(std::size_t n) { at_ += n; } // the image starts zeroed

private:
    std::vector<std::uint8_t>& out_;
    std::size_t at_ = 0;
};

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}
bool isId(std::span<const std::uint8_t> b, std::size_t at, const char (&id)[5]) {
    return std::memcmp(b.data() + at, id, 4) == 0;
}

} // namespace

std::vector<std::uint8_t> MakeWaveImage(const WaveFormat& format,
                                        std::span<const std::uint8_t> samples,
                                        std::string_view software) {
    const std::uint32_t blockAlign = std::uint32_t(format.channels * format.bitsPerSample / 8);
    const std::uint32_t dataLength = std::uint32_t(samples.size());
    const std::uint32_t textLength = std::uint32_t(software.size() + 1); // with its zero
    // INFO takes 4 bytes and the ISFT header 8. For the software "ab" the text is 3 bytes with its
    // zero, plus a pad byte: 4 + 8 + 3 + 1 = 16.
    const std::uint32_t listLength = 4 + 8 + textLength + (textLength & 1);
    // 44 is the RIFF header (12), the whole fmt chunk (24) and the data header (8); the later 8 is
    // the LIST header. This must match the writes below byte for byte: 3 sample bytes and "ab"
    // give 44 + 3 + 1 + 8 + 16 = 72.
    const std::uint32_t total = 44 + dataLength + (dataLength & 1) + 8 + listLength;

    std::vector<std::uint8_t> out(total);
    Writer w(out);
    w.id("RIFF");
    w.u32(total - 8);
    w.id("WAVE");
    w.id("fmt ");
    w.u32(16);
    w.u16(1); // PCM
    w.u16(std::uint16_t(format.channels));
    w.u32(std::uint32_t(format.samplesPerSecond));
    w.u32(std::uint32_t(format.samplesPerSecond) * blockAlign);
    w.u16(std::uint16_t(blockAlign));
    w.u16(std::uint16_t(format.bitsPerSample));
    w.id("data");
    w.u32(dataLength);
    w.bytes(std::as_bytes(samples));
    w.zeros(dataLength & 1);
    w.id("LIST");
    w.u32(listLength);
    w.id("INFO");
    w.id("ISFT");
    w.u32(textLength);
    w.bytes(std::as_bytes(std::span(software)));
    w.zeros(1 + (textLength & 1));
    return out;
}

std::optional<WaveView> ReadWaveImage(std::span<const std::uint8_t> image) {
    if (image.size() < 12 || !isId(image, 0, "RIFF") || !isId(image, 8, "WAVE"))
        return std::nullopt;
    // A RIFF length past the buffer is cut to the buffer, and bytes after the RIFF chunk are
    // ignored.
    const std::size_t end = std::min<std::size_t>(image.size(), 8 + std::size_t(get32(image, 4)));
    std::optional<WaveFormat> format;
    std::optional<std::span<const std::uint8_t>> data;
    for (std::size_t at = 12; at + 8 <= end;) {
        const std::size_t length = get32(image, at + 4);
        const std::size_t body = at + 8;
        // The loop condition keeps end - body from wrapping below zero.
        if (length > end - body)
            return std::nullopt;
        // A shorter fmt chunk is skipped like an unknown one, so without another the image is
        // refused at the end.
        if (isId(image, at, "fmt ") && length >= 16) {
            const int channels = get16(image, body + 2);
            const int bits = get16(image, body + 14);
            if (get16(image, body) != 1 || channels < 1 || (bits != 8 && bits != 16) ||
                get16(image, body + 12) != channels * bits / 8)
                return std::nullopt;
            // A rate above the int range turns negative here and is refused after the loop.
            format = WaveFormat{channels, int(get32(image, body + 4)), bits};
        } else if (isId(image, at, "data")) {
            // This points into the caller's image, which must outlive the view. A later data chunk
            // replaces an earlier one.
            data = image.subspan(body, length);
        }
        at = body + length + (length & 1);
    }
    // Samples must be whole frames, 4 bytes each for 16-bit stereo. No samples at all pass, and
    // the checks on fmt keep the divisor at 1 or more.
    if (!format || !data || format->samplesPerSecond <= 0 ||
        data->size() % std::size_t(format->channels * format->bitsPerSample / 8) != 0)
        return std::nullopt;
    return WaveView{*format, *data};
}
