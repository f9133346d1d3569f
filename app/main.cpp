// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/analyse.h"
#include "app/command_line.h"
#include "app/listening.h"
#include "app/unit1.h"
#include "sound/play_wave.h"

#include <QApplication>
#include <QScreen>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Read before anything is made: a mistake, --help and --version are answered without a
    // display, and the offline analysis of a recording needs no window, display or sound server.
    const CommandLine command = ReadCommandLine(argc, argv);
    switch (command.action) {
    case CommandLine::Action::Refuse:
        std::cerr << "halvaro: " << command.error << '\n';
        return 2;
    case CommandLine::Action::PrintHelp:
        std::cout << CommandLineHelp;
        return 0;
    case CommandLine::Action::PrintVersion:
        std::cout << VersionText() << '\n';
        return 0;
    case CommandLine::Action::Analyse: {
        std::vector<const char*> arguments;
        for (const std::string& a : command.analyse)
            arguments.push_back(a.c_str());
        return RunAnalyse(int(arguments.size()), arguments.data(), std::cout, std::cerr);
    }
    case CommandLine::Action::OpenWindow:
        break;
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
    if (command.listen.given)
        form.Listen()->Start(command.listen.source, command.listen.pitchHz, false);
    // Where the display server lets a window choose its place (X11); a Wayland compositor places
    // windows itself and ignores this.
    if (const QScreen* screen = form.screen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return app.exec();
}
