// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/play_wave.h"

#include "sound/clip_store.h"
#include "sound/sound_output.h"

bool PlayWave(std::string_view name, bool soundOn) {
    if (!soundOn)
        return false;
    const std::span<const std::uint8_t> clip = FindClip(name);
    if (clip.empty())
        return false;
    return ProgramSoundOutput().Play(clip);
}

SoundOutput& ProgramSoundOutput() {
    static SoundOutput output;
    return output;
}
