// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/play_wave.h"

#include "sound/clip_store.h"
#include "sound/sound_output.h"

#include <utility>

namespace {

// Joins the clip lookup to the program's one sound output: play decides and starts, then PlayWave
// passes the name and result to the observer, refusals included.
std::function<void(std::string_view, bool)>& observer() {
    static std::function<void(std::string_view, bool)> o;
    return o;
}

bool play(std::string_view name, bool soundOn) {
    if (!soundOn)
        return false;
    const std::span<const std::uint8_t> clip = FindClip(name);
    if (clip.empty())
        return false;
    // The result narrows to a bool here, dropping the reason for a refusal. The output reads the
    // bytes after this returns, which the clips' static storage allows.
    return ProgramSoundOutput().Play(clip);
}

} // namespace

bool PlayWave(std::string_view name, bool soundOn) {
    const bool started = play(name, soundOn);
    if (observer())
        observer()(name, started);
    return started;
}

void SetPlayWaveObserver(std::function<void(std::string_view name, bool started)> o) {
    observer() = std::move(o);
}

SoundOutput& ProgramSoundOutput() {
    static SoundOutput output;
    return output;
}
