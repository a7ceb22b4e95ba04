#pragma once
// Whether `npm install -g` can write where npm would put things. A
// distribution's npm installs into a prefix the user cannot write to (/usr),
// so the setup sheet asks npm for its global prefix first and, when that is
// not writable, has the install go to ~/.npm-global instead (a folder on the
// agents' tool path), through NPM_CONFIG_PREFIX in the command's environment:
// the command line stays as shown and the user's npm configuration is never
// written.
//
// The question goes through the user's login shell with the same PATH as a
// setup command gets, in a session of its own without a terminal. It runs as a
// child process watched by the event loop, so the main thread never waits;
// after its time limit, or when cancelled, the whole process group is ended
// (an interactive shell ignores SIGTERM, and what start-up files started would
// outlive it). Main thread; owned by the sheet that asks.

#include "LindricCore/AppPaths.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

class QProcess;
class QTimer;

namespace lindric {

class NpmPrefixCheck : public QObject {
    Q_OBJECT
public:
    enum class Finding {
        writable,   // npm installs where the user can write
        unwritable, // npm's global folder is not writable: use fallbackPrefix()
        missing,    // the login shell finds no npm
        unknown,    // no answer (the shell failed or took too long)
    };
    Q_ENUM(Finding)

    struct Options {
        QString shell;                                  // empty: the user's login shell
        QString home;                                   // empty: the user's home folder
        std::chrono::milliseconds timeout{20'000};      // for the whole question
        std::chrono::milliseconds grace{3'000};         // between SIGTERM and SIGKILL
    };

    NpmPrefixCheck(AppPaths paths, Options options, QObject *parent = nullptr);
    ~NpmPrefixCheck() override;

    // Asks once; finished() follows exactly once unless cancelled first.
    void start();
    // Ends the question and everything it started; finished() never comes.
    void cancel();
    bool isRunning() const;

    const Options &options() const { return m_options; }

    // ---- the pieces

    // Whether the command line runs npm (and so may install globally).
    static bool isNpmCommand(const QString &command);
    // Where the install goes instead: <home>/.npm-global.
    static QString fallbackPrefix(const QString &home);
    // Whether the user can make files in `folder`: the nearest of it and its
    // ancestors that exists is a folder the user may write to.
    static bool isWritable(const QString &folder);
    // writable when both <prefix>/lib/node_modules and <prefix>/bin are.
    static Finding judge(const QString &prefix);
    // The POSIX script the login shell runs: prints a marker followed by the
    // prefix, or another marker without npm.
    static QString script(const AppPaths &paths);
    // What the script's output says (start-up files may print before it).
    static Finding parse(const QString &output, bool succeeded);

signals:
    void finished(lindric::NpmPrefixCheck::Finding finding);

private:
    void ended(int exitCode, bool crashed);
    void signalGroup(int signal);

    const AppPaths m_paths;
    const Options m_options;
    QPointer<QProcess> m_process;
    qint64 m_group = 0;
    QTimer *m_limit = nullptr;
    QTimer *m_kill = nullptr;
};

} // namespace lindric
