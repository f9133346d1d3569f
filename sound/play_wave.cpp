#include "sound/play_wave.h"

// Placeholder until sound lands.
bool PlayWave(std::string_view) { return false; }
