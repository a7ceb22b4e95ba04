#include "Platform/SystemSound/SystemSound.h"

#include <QApplication>

namespace lindric::SystemSound {

namespace {
int s_beeps = 0;
}

void beep()
{
    ++s_beeps;
    // QApplication::beep() reaches the platform integration, which a plain
    // QCoreApplication or QGuiApplication does not give it.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::beep();
}

int beepCount()
{
    return s_beeps;
}

} // namespace lindric::SystemSound
