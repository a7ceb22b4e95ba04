#pragma once

// Spoken test phrases, made at test time with espeak-ng (US English voice) as
// WAV files, so the recognizer hears real speech without recordings in the tree.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace lindric::testing {

class SpeechSamples {
public:
    // Whether espeak-ng can be run at all.
    static bool available()
    {
        QProcess p;
        p.start("espeak-ng", {"--version"});
        return p.waitForFinished(10'000) && p.exitCode() == 0;
    }

    // The WAV file of a phrase (22.05 kHz mono, as espeak-ng writes it), made once.
    QString wav(const QString &phrase)
    {
        const QString file = m_dir.filePath(QString(phrase).replace(u' ', u'_') + ".wav");
        if (QFile::exists(file))
            return file;
        QProcess p;
        p.start("espeak-ng", {"-v", "en-us", "-s", "150", "-w", file, phrase});
        if (!p.waitForFinished(30'000) || p.exitCode() != 0)
            qFatal("espeak-ng could not say \"%s\"", qPrintable(phrase));
        return file;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace lindric::testing
