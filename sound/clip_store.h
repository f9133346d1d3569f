// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's 19 sound clips, "T" and "W1".."W18", as complete wave images in static storage
// that stays valid for the whole run.

#include <cstdint>
#include <span>
#include <string_view>

// The image of the named clip, the name's letter case ignored ("t" finds "T"); empty when there
// is no such clip.
std::span<const std::uint8_t> FindClip(std::string_view name);
