// SPDX-License-Identifier: GPL-3.0-or-later
// The reference for the desktop figures: a minimal Qt Widgets window of Halvaro's size.
#include <QApplication>
#include <QScreen>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(632, 453);
    if (const QScreen* screen = window.screen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    return app.exec();
}
