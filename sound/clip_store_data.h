// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The stored clips as the build step writes them; read through clip_store.h.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

struct StoredClip {
    std::string_view name;
    std::span<const std::uint8_t> image;
};

inline constexpr std::size_t StoredClipCount = 19;
extern const std::array<StoredClip, StoredClipCount> StoredClips;
