#pragma once

// Reading what a terminal session shows, for the tests of both emulator cores.

#include "Platform/Terminal/TerminalSession.h"

#include <QString>
#include <QTest>

namespace lindric::testing {

// Every line of the session's history and screen, each followed by a line break.
inline QString screenText(TerminalSession &session)
{
    QString text;
    session.withCore([&](TerminalEmulator &core) {
        TerminalRow row;
        const int history = core.scrollbackLines();
        for (int i = 0; i < history + core.rows(); ++i) {
            core.line(i, row);
            text += row.text() + QLatin1Char('\n');
        }
    });
    return text;
}

// Runs the event loop until the session shows the text, or the time is up.
inline bool waitForText(TerminalSession &session, const QString &needle, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&] { return screenText(session).contains(needle); }, timeoutMs);
}

} // namespace lindric::testing
