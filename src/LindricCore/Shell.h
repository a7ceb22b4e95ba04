#pragma once
// Runs one external program to its end and hands back what it printed
// (standard output and standard error together, trimmed). Blocking: call it
// off the main thread, on processPool() (Awaited.h), or through runAsync().

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <optional>
#include <variant>

namespace lindric {

namespace Shell {

// The program ran and ended with a non-zero status (or was ended by a signal,
// whose number is then the status), or its end could not be waited for, which
// never counts as success.
struct Failure {
    QString command;  // executable and arguments joined by single spaces, unquoted
    int status = 0;   // -1 when the end could not be waited for
    QString output;   // trimmed combined output
    int waitError = 0; // errno of the failed wait; 0 when the program's end was seen

    // After a failed wait, "Couldn't wait for <command> to finish: <reason>.";
    // else the program's own message when it printed one, else
    // "<command> failed (<status>)."
    QString errorDescription() const;
    QString description() const { return errorDescription(); }
    bool operator==(const Failure &) const = default;
};

// The platform refused: the capture file could not be made or the program
// could not be started (missing, not executable, bad working folder).
struct StartError {
    QString executable;
    int code = 0;         // errno
    QString message;      // the system's words for `code`
    QString captureFolder; // set when the capture file could not be made there

    // "Couldn't run <executable>: <message>.", or, when the capture file could
    // not be made, "Couldn't make a file for the output of <executable> in
    // <captureFolder>: <message>."
    QString description() const;
    bool operator==(const StartError &) const = default;
};

class Error {
public:
    Error(Failure f) : m_value(std::move(f)) {}
    Error(StartError e) : m_value(std::move(e)) {}

    bool isFailure() const { return std::holds_alternative<Failure>(m_value); }
    const Failure *failure() const { return std::get_if<Failure>(&m_value); }
    const StartError *startError() const { return std::get_if<StartError>(&m_value); }
    QString description() const;
    bool operator==(const Error &) const = default;

private:
    std::variant<Failure, StartError> m_value;
};

using Result = std::expected<QString, Error>;
using Timeout = std::optional<std::chrono::milliseconds>;

// Runs `executable` (an absolute path) with `arguments` in `workingFolder`
// (empty: the application's current folder). With a time-out, the program is
// sent one SIGTERM when it is still running after it (measured on a clock that
// runs during suspend); the call still waits for the program to end.
Result run(const QString &executable, const QStringList &arguments,
           const QString &workingFolder = {}, Timeout timeout = std::nullopt);

// run("/usr/bin/git", arguments, workingFolder).
Result git(const QStringList &arguments, const QString &workingFolder);

// The same on the process pool (see Awaited.h), awaitable from the main thread.
QCoro::Task<Result> runAsync(QString executable, QStringList arguments,
                             QString workingFolder = {}, Timeout timeout = std::nullopt);
QCoro::Task<Result> gitAsync(QStringList arguments, QString workingFolder);

// The git executable used by git().
QString gitPath();

// Puts SIGCHLD back to its default action. An ignored SIGCHLD survives exec, so
// a parent that ignored it would leave this process unable to wait for any
// child: the entry and the test programs call this before anything runs.
void resetChildSignal();

} // namespace Shell
} // namespace lindric
