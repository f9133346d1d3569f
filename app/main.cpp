// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/analyse.h"
#include "app/listening.h"
#include "app/unit1.h"
#include "sound/play_wave.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    // The offline analysis of a recording needs no window, display or sound server.
    if (IsAnalyseCommand(argc, argv))
        return RunAnalyse(argc, argv, std::cout, std::cerr);
    // Checked before the window is made: a mistake is told even without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ListenArguments listen = ListenArgumentsOf(arguments);
    if (!listen.error.isEmpty()) {
        std::fprintf(stderr, "halvaro: %s\n", qPrintable(listen.error));
        return 2;
    }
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
    if (listen.given)
        form.Listen()->Start(listen.source, listen.pitchHz, false);
    // Where the display server lets a window choose its place (X11); a Wayland compositor places
    // windows itself and ignores this.
    if (const QScreen* screen = form.screen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return app.exec();
}
