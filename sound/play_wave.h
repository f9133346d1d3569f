#pragma once
#include <string_view>

// Starts the named clip ("t", "w1".."w18", any letter case) without waiting for it. False when
// "Sound_On" is unchecked, when there is no such clip, or when a clip still plays.
bool PlayWave(std::string_view name);
