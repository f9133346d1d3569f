// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "halvaro.sound": why a clip was refused or a stream ended early. Off by default; on with
// QT_LOGGING_RULES="halvaro.sound=true".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSound)
