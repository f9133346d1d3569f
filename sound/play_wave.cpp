#include "sound/play_wave.h"

#include "platform/main_form.h"
#include "sound/clip_store.h"
#include "sound/sound_output.h"

namespace {
constexpr int soundOnItem = 0; // "Sound_On" in the main window's popup menu
}

bool PlayWave(std::string_view name) {
    if (!MenuItemChecked(soundOnItem))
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
