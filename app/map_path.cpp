// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/map_path.h"

#include "app/unit1.h"

#include <QFileInfo>
#include <QStandardPaths>

// Tries the bare file name, which resolves against the working directory, before the data folders;
// locate gives an empty string on a miss, hence the fallback.
QString WorldBitmapPath() {
    const QString here = QString::fromLatin1(WorldBitmapFile);
    if (QFileInfo::exists(here))
        return here;
    const QString installed = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                     QStringLiteral("halvaro/") + here);
    return installed.isEmpty() ? here : installed;
}
