// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// International Morse code (ITU-R M.1677), letters and figures, as the tests read it back.

#include <map>
#include <string>
#include <string_view>

// Turns the dots and dashes of one character, already split from its neighbours by the caller,
// into its capital letter or figure by exact match in a table built on the first call.
inline char MorseLetter(std::string_view code) {
    static const std::map<std::string, char, std::less<>> letters = {
        {".-", 'A'},    {"-...", 'B'},  {"-.-.", 'C'},  {"-..", 'D'},   {".", 'E'},
        {"..-.", 'F'},  {"--.", 'G'},   {"....", 'H'},  {"..", 'I'},    {".---", 'J'},
        {"-.-", 'K'},   {".-..", 'L'},  {"--", 'M'},    {"-.", 'N'},    {"---", 'O'},
        {".--.", 'P'},  {"--.-", 'Q'},  {".-.", 'R'},   {"...", 'S'},   {"-", 'T'},
        {"..-", 'U'},   {"...-", 'V'},  {".--", 'W'},   {"-..-", 'X'},  {"-.--", 'Y'},
        {"--..", 'Z'},  {"-----", '0'}, {".----", '1'}, {"..---", '2'}, {"...--", '3'},
        {"....-", '4'}, {".....", '5'}, {"-....", '6'}, {"--...", '7'}, {"---..", '8'},
        {"----.", '9'},
    };
    // The transparent std::less<> lets find compare the string_view directly, without building a
    // std::string for each lookup.
    const auto found = letters.find(code);
    // An empty or unlisted code, such as "...---" from two letters run together, gives '?', so a
    // misheard element shows up in the text instead of vanishing.
    return found == letters.end() ? '?' : found->second;
}
