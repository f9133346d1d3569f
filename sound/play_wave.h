// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <functional>
#include <string_view>

class SoundOutput;

// Starts the named clip ("t", "w1".."w18", any letter case) without waiting for it. False without
// playing when `soundOn` is false (the caller's "Sound_On" switch), when there is no such clip,
// or when a clip still plays.
bool PlayWave(std::string_view name, bool soundOn);

// The output PlayWave plays through, made and connecting on first use. Calling it at start-up
// lets the connection settle before the first clip is asked for.
SoundOutput& ProgramSoundOutput();

// Tells `observer` the name of every clip asked for and whether it started, from now on; an empty
// one tells nothing (the default). For tests of what the window asks to be heard; UI thread only.
void SetPlayWaveObserver(std::function<void(std::string_view name, bool started)> observer);
