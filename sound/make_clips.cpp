// SPDX-License-Identifier: GPL-3.0-or-later
// Build step: writes the C++ source that holds the clip store's 19 wave images.
#include "sound/clip_synth.h"

#include <cstdio>
#include <fstream>
#include <iostream>

// Renders all clips in memory, then writes a C++ source with one byte array per clip and, after
// them, the table that pairs names with arrays. Exits with 2 on wrong arguments and 1 when writing
// fails.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_clips <output.cpp>\n";
        return 2;
    }
    const std::vector<NamedClip> clips = AllClips();
    std::ofstream out(argv[1], std::ios::binary);
    out << "// Made by make_clips from the clip rules in clip_synth.cpp.\n"
           "#include \"sound/clip_store_data.h\"\n\nnamespace {\n";
    for (const NamedClip& clip : clips) {
        out << "\nalignas(4) const std::uint8_t clip" << clip.name << "[" << clip.image.size()
            << "] = {";
        for (std::size_t i = 0; i < clip.image.size(); ++i)
            out << (i % 24 == 0 ? "\n    " : "") << int(clip.image[i]) << ',';
        out << "\n};\n";
    }
    // The table has external linkage despite being const, because the included header declares it
    // extern.
    out << "\n} // namespace\n\nconst std::array<StoredClip, StoredClipCount> StoredClips = {{\n";
    for (const NamedClip& clip : clips)
        out << "    {\"" << clip.name << "\", clip" << clip.name << "},\n";
    out << "}};\n";
    // Closing flushes what is still buffered, so the one check below covers a failed open, a
    // failed write and a failed flush.
    out.close();
    if (!out) {
        std::cerr << "make_clips: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
