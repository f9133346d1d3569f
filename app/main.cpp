// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/analyse.h"
#include "app/unit1.h"
#include "sound/play_wave.h"

#include <QApplication>
#include <QScreen>

#include <iostream>

int main(int argc, char** argv) {
    // The offline analysis of a recording needs no window, display or sound server.
    if (IsAnalyseCommand(argc, argv))
        return RunAnalyse(argc, argv, std::cout, std::cerr);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvaro"));
    // Names the desktop entry, so that the desktop shows the window with the entry's name and icon
    // (on Wayland this is the window's application id).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.halvaro.Halvaro"));
    // Connects to the sound server now, on the output's own thread, while the window is built:
    // the first slot start may come within seconds, and its identification is refused until the
    // connection is made. Waiting for a paint instead would wait for ever for a window that is
    // covered or minimised as it opens.
    ProgramSoundOutput();
    TForm1 form;
    // Where the display server lets a window choose its place (X11); a Wayland compositor places
    // windows itself and ignores this.
    if (const QScreen* screen = form.screen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return app.exec();
}
