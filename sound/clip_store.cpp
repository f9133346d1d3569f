// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/clip_store.h"

#include "sound/clip_store_data.h"

#include <algorithm>

namespace {

// Finds a clip by a linear walk over the stored table, comparing names with case folded for ASCII
// letters only, so the locale has no influence; an unknown name gives an empty span.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return upper(x) == upper(y); });
}

} // namespace

std::span<const std::uint8_t> FindClip(std::string_view name) {
    for (const StoredClip& clip : StoredClips)
        if (sameIgnoringCase(clip.name, name))
            return clip.image;
    return {};
}
