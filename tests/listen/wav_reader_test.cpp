// SPDX-License-Identifier: GPL-3.0-or-later
// The WAV reader: the formats it takes give the samples written, everything else a reason, and no
// content makes it misbehave.

#include "listen/wav_reader.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Files are built in memory from a WavLayout, handed to WavReader through a string stream and read
// until Read gives 0. The header is judged while the reader is constructed, so Error can be asked
// before the first Read. Read adds to the vector it is given, which is why the reading loops have
// no body and the final size counts the whole recording. The helper for good files takes 3 samples
// at a time, so that even a five-sample file crosses the end of a block.
std::vector<float> readAll(const std::string& bytes, WavFormat* format = nullptr,
                           std::size_t block = 3) {
    std::istringstream in(bytes);
    WavReader reader(in);
    EXPECT_EQ(reader.Error(), "");
    if (format)
        *format = reader.Format();
    std::vector<float> out;
    while (reader.Read(out, block) > 0) {
    }
    return out;
}

TEST(WavReader, SupportedFormatsGiveTheSamplesWritten) {
    const std::vector<float> mono = {0.5f, -0.25f, 0.0f, 0.75f, -1.0f};
    struct Case {
        const char* name;
        WavLayout layout;
    };
    // The braces fill WavLayout in the order tag, subTag, channels, rate, bits, blockAlign,
    // listChunkFirst; fields left out keep their defaults, so {} is 16-bit mono PCM at 12000 Hz.
    for (const Case& c :
         {Case{"16-bit PCM", {}}, Case{"32-bit float", {3, 1, 1, 8000, 32}},
          Case{"extensible 16-bit", {0xFFFE, 1, 1, 48000, 16}},
          Case{"extensible float", {0xFFFE, 3, 1, 44100, 32}},
          Case{"chunk before the format", {1, 1, 1, 12000, 16, -1, true}},
          Case{"8-bit PCM", {1, 1, 1, 8000, 8}}, Case{"24-bit PCM", {1, 1, 1, 48000, 24}},
          Case{"32-bit PCM", {1, 1, 1, 44100, 32}}, Case{"64-bit float", {3, 1, 1, 12000, 64}},
          Case{"extensible 24-bit", {0xFFFE, 1, 1, 48000, 24}}}) {
        SCOPED_TRACE(c.name);
        WavFormat format;
        const std::vector<float> got = readAll(WavBytes(c.layout, mono), &format);
        EXPECT_EQ(format.sampleRate, c.layout.rate);
        ASSERT_EQ(got.size(), mono.size());
        // The 8-bit tolerance is one step of that width, 1/128; the other widths must come within
        // 1e-4, about three steps of 16 bits.
        for (std::size_t i = 0; i < mono.size(); ++i)
            EXPECT_NEAR(got[i], mono[i], c.layout.bits == 8 ? 1.0 / 128 : 1e-4);
    }
}

// Each width's own resolution and extremes, and stereo frames of the widths with an odd byte count.
TEST(WavReader, WideAndNarrowPcmKeepTheirResolution) {
    // In steps of 2^-23, the smallest at 24 bits, these are 1, -3, the lowest value and the
    // highest. Dropping the low byte would turn the first into 0, and -3, stored as FD FF FF,
    // comes back right only if the sign is extended from the third byte.
    const std::vector<float> fine = {1.0f / 8388608, -3.0f / 8388608, -1.0f, 8388607.0f / 8388608};
    const std::vector<float> got = readAll(WavBytes({1, 1, 1, 48000, 24}, fine));
    ASSERT_EQ(got.size(), fine.size());
    for (std::size_t i = 0; i < fine.size(); ++i)
        EXPECT_FLOAT_EQ(got[i], fine[i]);
    WavLayout stereo24{1, 1, 2, 48000, 24};
    // A stereo frame is 6 bytes here, and a block of 1 makes the reader stop and resume between
    // frames. Four interleaved values give two samples, the first (0.5 + 0.25) / 2 = 0.375.
    const std::vector<float> mixed =
        readAll(WavBytes(stereo24, {0.5f, 0.25f, -0.5f, -0.25f}), nullptr, 1);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_NEAR(mixed[0], 0.375, 1e-6);
    EXPECT_NEAR(mixed[1], -0.375, 1e-6);
    // 8-bit samples are stored unsigned around 128: these become the bytes 0, 128 and 192. All
    // three values are exact at this width, so they are compared without a tolerance.
    const std::vector<float> bytes = readAll(WavBytes({1, 1, 1, 8000, 8}, {-1.0f, 0.0f, 0.5f}));
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], -1.0f);
    EXPECT_EQ(bytes[1], 0.0f);
    EXPECT_EQ(bytes[2], 0.5f);
    // The writer widens each float to a double, so -0.125 must return exactly. NaN reads as 0,
    // while for 1e30 only a finite result is asked.
    const std::vector<float> doubles =
        readAll(WavBytes({3, 1, 1, 8000, 64}, {std::nanf(""), 1e30f, -0.125f}));
    ASSERT_EQ(doubles.size(), 3u);
    EXPECT_EQ(doubles[0], 0.0f);
    EXPECT_TRUE(std::isfinite(doubles[1]));
    EXPECT_EQ(doubles[2], -0.125f);
}

// What a recorder leaves that was stopped before it wrote the data's size, or that streamed.
TEST(WavReader, DataSizeUnknownOrWrongReadsToTheEnd) {
    const std::vector<float> mono = {0.5f, -0.25f, 0.0f, 0.75f, -1.0f};
    // The true size is 10 bytes. The sizes tried are zero, the largest 32-bit value, one far past
    // the end, and 11, which is odd and just one byte too many; all must still give the five
    // samples.
    for (std::uint32_t size : {0u, 0xFFFFFFFFu, 1u << 20, 11u}) {
        SCOPED_TRACE(size);
        std::string bytes = WavBytes({}, mono);
        // The size field follows the chunk's four-letter name. With the default layout the name is
        // at byte 36, so the size starts at 40.
        const std::size_t at = bytes.find("data") + 4;
        bytes.replace(at, 4, std::string(4, '\0'));
        for (int i = 0; i < 4; ++i)
            bytes[at + std::size_t(i)] = char((size >> (8 * i)) & 0xFF);
        const std::vector<float> got = readAll(bytes);
        ASSERT_EQ(got.size(), mono.size());
        for (std::size_t i = 0; i < mono.size(); ++i)
            EXPECT_NEAR(got[i], mono[i], 1e-4);
    }
}

TEST(WavReader, StereoMixedDown) {
    WavLayout layout;
    layout.channels = 2;
    // Each pair is averaged into one sample. In the last pair 1.0 is held to 32767 while -1.0 is
    // -32768, so the mean is about -0.000015 and not quite 0.
    const std::vector<float> got =
        readAll(WavBytes(layout, {0.5f, 0.25f, -0.5f, 0.5f, 1.0f, -1.0f}));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NEAR(got[0], 0.375, 1e-4);
    EXPECT_NEAR(got[1], 0.0, 1e-4);
    EXPECT_NEAR(got[2], 0.0, 1e-4);
}

TEST(WavReader, OddFloatsReadAsSilenceOrClamped) {
    WavLayout layout{3, 1, 1, 12000, 32};
    const std::vector<float> got =
        readAll(WavBytes(layout, {std::nanf(""), INFINITY, 0.5f, 1e30f}));
    // NaN and infinity still take up a sample each; dropping them would shift everything after
    // them in time.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], 0.0f);
    EXPECT_EQ(got[1], 0.0f);
    EXPECT_EQ(got[2], 0.5f);
    EXPECT_TRUE(std::isfinite(got[3]));
}

TEST(WavReader, UnsupportedOrBrokenFilesGiveTheirReason) {
    const std::vector<float> two = {0.1f, 0.2f};
    const std::string good = WavBytes({}, two);
    // Copies the good file with one byte changed, keeping its length. Offset 12 is the first
    // letter of the fmt chunk's name, and offset 16 the low byte of its size, where 8 replaces 16.
    const auto withByte = [&](std::size_t at, char v) {
        std::string s = good;
        s[at] = v;
        return s;
    };
    struct Case {
        std::string bytes;
        std::string reason;
    };
    // The cuts follow the 44-byte header: 12 bytes end after WAVE, 30 fall inside the fmt chunk's
    // content, and 36 end just before the data chunk's name. The block size of 4 contradicts
    // 16-bit mono, which needs 2.
    const std::vector<Case> cases = {
        {"", "not a RIFF/WAVE file"},
        {"RIFF\x10\x00\x00\x00WAVX", "not a RIFF/WAVE file"},
        {"hello, this is text and no sound", "not a RIFF/WAVE file"},
        {good.substr(0, 12), "no fmt chunk"},
        {good.substr(0, 30), "truncated header"},
        {withByte(12, 'x'), "no fmt chunk before the data"},
        {good.substr(0, 36), "no data chunk"},
        {WavBytes({1, 1, 1, 12000, 12}, two),
         "unsupported format: 12-bit PCM (PCM 8, 16, 24 or 32-bit, or 32 or 64-bit float)"},
        {WavBytes({1, 1, 1, 12000, 40}, two),
         "unsupported format: 40-bit PCM (PCM 8, 16, 24 or 32-bit, or 32 or 64-bit float)"},
        {WavBytes({3, 1, 1, 12000, 16}, two),
         "unsupported format: 16-bit float (PCM 8, 16, 24 or 32-bit, or 32 or 64-bit float)"},
        {WavBytes({0xFFFE, 2, 1, 12000, 16}, two),
         "unsupported format: 16-bit encoding 2 (PCM 8, 16, 24 or 32-bit, or 32 or 64-bit float)"},
        {WavBytes({6, 1, 1, 12000, 16}, two),
         "unsupported format: 16-bit encoding 6 (PCM 8, 16, 24 or 32-bit, or 32 or 64-bit float)"},
        {WavBytes({1, 1, 3, 12000, 16}, two), "unsupported channel count 3 (mono or stereo)"},
        {WavBytes({1, 1, 0, 12000, 16}, two), "unsupported channel count 0 (mono or stereo)"},
        {WavBytes({1, 1, 1, 96000, 16}, two), "sample rate 96000 Hz out of range 8000..48000"},
        {WavBytes({1, 1, 1, 7999, 16}, two), "sample rate 7999 Hz out of range 8000..48000"},
        {WavBytes({1, 1, 1, 12000, 16, 4}, two), "inconsistent fmt chunk (block size 4)"},
        {withByte(16, 8), "fmt chunk too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::istringstream in(c.bytes);
        WavReader reader(in);
        EXPECT_EQ(reader.Error(), c.reason);
        std::vector<float> out;
        // A reader that has refused its file gives no samples, so a loop over Read ends at once.
        EXPECT_EQ(reader.Read(out, 100), 0u);
    }
}

TEST(WavReader, AnyPrefixOrDamageEndsCleanly) {
    // A recording cut short keeps its whole frames; a cut or a damaged byte anywhere gives a
    // result or a reason, never more samples than the file holds.
    std::vector<float> samples(50);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i) / 100;
    WavLayout stereo;
    stereo.channels = 2;
    const std::string file = WavBytes(stereo, samples);
    // The file is 44 bytes of header and 25 frames of 4 bytes, 144 in all. A cut at 50 leaves 6
    // data bytes, hence one whole frame; the last cut is the complete file.
    for (std::size_t cut = 0; cut <= file.size(); ++cut) {
        std::istringstream in(file.substr(0, cut));
        WavReader reader(in);
        std::vector<float> out;
        while (reader.Read(out, 7) > 0) {
        }
        if (cut >= 44)
            EXPECT_EQ(out.size(), (cut - 44) / 4) << cut;
        else
            EXPECT_FALSE(reader.Error().empty()) << cut;
    }
    // Only header bytes are damaged. Some changes still leave a readable file, so no error is
    // demanded, just that reading ends and stays within the number of values written.
    for (std::size_t at = 0; at < 44; ++at)
        for (int v : {0x00, 0x7F, 0xFF}) {
            std::string damaged = file;
            damaged[at] = char(v);
            std::istringstream in(damaged);
            WavReader reader(in);
            std::vector<float> out;
            while (reader.Read(out, 64) > 0) {
            }
            EXPECT_LE(out.size(), samples.size()) << at;
        }
}

} // namespace
