#include "app/unit1.h"
#include "sound/play_wave.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvaro"));
    ProgramSoundOutput(); // connect to the sound server now, so the first slot start is heard
    TForm1 form;
    if (const QScreen* screen = form.screen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return app.exec();
}
