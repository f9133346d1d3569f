// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the map is: world.bmp in the working directory (a map of the user's own, or the build's
// beside the program), else halvaro/world.bmp in the data folders, as installed
// ($XDG_DATA_HOME, then each of $XDG_DATA_DIRS, by default /usr/local/share:/usr/share). So the
// program finds its map however it is started: from its desktop entry, or from a terminal in any
// folder.

#include <QString>

// The first of those that exists; none: the working directory's, whose error tells the user.
QString WorldBitmapPath();
