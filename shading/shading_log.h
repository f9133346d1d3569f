// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a developer may want to know about shading runs and the user need not: why a run ended
// without a map, or why its map was not shown. Off by default; on with
// QT_LOGGING_RULES="halvaro.shading.debug=true".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcShading)
