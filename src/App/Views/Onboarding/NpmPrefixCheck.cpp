#include "App/Views/Onboarding/NpmPrefixCheck.h"

#include "AgentKit/Launcher/AgentLauncher.h"
#include "AgentKit/Launcher/LoginShell.h"
#include "LindricCore/TextOps.h"
#include "Platform/UserAccount/UserAccount.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace lindric {

namespace {

constexpr QStringView marker = u"__lindric_npm__";
constexpr QStringView noNpm = u"__lindric_no_npm__";

// What the login shell runs after its start-up files: one marker when there
// is no npm, else the other marker and the prefix on one line.
const QString probe = QStringLiteral(
    "if ! command -v npm >/dev/null 2>&1; then echo %2; exit 0; fi\n"
    "prefix=$(npm prefix -g 2>/dev/null) || exit 1\n"
    "printf '%1%s\\n' \"$prefix\"\n")
                          .arg(marker, noNpm);

} // namespace

NpmPrefixCheck::NpmPrefixCheck(AppPaths paths, Options options, QObject *parent)
    : QObject(parent), m_paths(std::move(paths)), m_options(std::move(options))
{
}

NpmPrefixCheck::~NpmPrefixCheck()
{
    cancel();
}

bool NpmPrefixCheck::isNpmCommand(const QString &command)
{
    return command.startsWith(QLatin1String("npm "));
}

QString NpmPrefixCheck::fallbackPrefix(const QString &home)
{
    return QDir::cleanPath(home) + QStringLiteral("/.npm-global");
}

bool NpmPrefixCheck::isWritable(const QString &folder)
{
    QString path = QDir::cleanPath(folder);
    // A path below a regular file exists nowhere: its nearest existing
    // ancestor is that file, which is no folder to write into.
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return false;
        path = parent;
    }
    const QFileInfo info(path);
    return info.isDir() && ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

NpmPrefixCheck::Finding NpmPrefixCheck::judge(const QString &prefix)
{
    const QString root = QDir::cleanPath(prefix);
    return isWritable(root + QStringLiteral("/lib/node_modules")) && isWritable(root + QStringLiteral("/bin"))
               ? Finding::writable
               : Finding::unwritable;
}

QString NpmPrefixCheck::script(const AppPaths &paths)
{
    return AgentLauncher::shellLine(QStringLiteral("/bin/sh -c ") + shellQuoted(probe), paths);
}

NpmPrefixCheck::Finding NpmPrefixCheck::parse(const QString &output, bool succeeded)
{
    if (!succeeded)
        return Finding::unknown;
    if (output.contains(noNpm))
        return Finding::missing;
    const qsizetype at = output.lastIndexOf(marker);
    if (at < 0)
        return Finding::unknown;
    const QString prefix = output.sliced(at + marker.size()).section(u'\n', 0, 0).trimmed();
    if (!QDir::isAbsolutePath(prefix))
        return Finding::unknown;
    return judge(prefix);
}

bool NpmPrefixCheck::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void NpmPrefixCheck::start()
{
    if (m_process)
        return;
    const QString shell = m_options.shell.isEmpty() ? UserAccount::loginShell() : m_options.shell;
    const QString home = m_options.home.isEmpty() ? QDir::homePath() : m_options.home;
    const QStringList line = LoginShell::command(shell, script(m_paths));

    m_process = new QProcess(this);
    m_process->setProgram(line.first());
    m_process->setArguments(line.mid(1));
    m_process->setWorkingDirectory(home);
    m_process->setEnvironment(AgentLauncher::environment({}));
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // A session of its own: an interactive shell that found the application's
    // terminal would stop itself until it is in the foreground there, and the
    // session's one process group can be ended as a whole.
    m_process->setChildProcessModifier([] { ::setsid(); });
    connect(m_process, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { ended(code, status == QProcess::CrashExit); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended(-1, true);
    });

    m_limit = new QTimer(this);
    m_limit->setSingleShot(true);
    connect(m_limit, &QTimer::timeout, this, [this] {
        signalGroup(SIGTERM);
        m_kill->start(m_options.grace);
    });
    m_kill = new QTimer(this);
    m_kill->setSingleShot(true);
    connect(m_kill, &QTimer::timeout, this, [this] { signalGroup(SIGKILL); });

    m_process->start();
    m_group = m_process->processId();
    if (m_group > 0)
        m_limit->start(m_options.timeout);
}

void NpmPrefixCheck::signalGroup(int signal)
{
    // The group exists while its leader has not been waited for.
    if (m_group > 0 && isRunning())
        ::kill(pid_t(-m_group), signal);
}

void NpmPrefixCheck::cancel()
{
    if (!m_process)
        return;
    QProcess *process = m_process;
    disconnect(process, nullptr, this, nullptr);
    if (m_limit)
        m_limit->stop();
    if (m_kill)
        m_kill->stop();
    if (process->state() != QProcess::NotRunning) {
        if (m_group > 0)
            ::kill(pid_t(-m_group), SIGKILL);
        // Collects the leader so no zombie is left; SIGKILL makes it quick.
        process->waitForFinished(1000);
    }
    m_group = 0;
    delete process;
}

void NpmPrefixCheck::ended(int exitCode, bool crashed)
{
    if (!m_process)
        return;
    m_limit->stop();
    m_kill->stop();
    const QString output = QString::fromUtf8(m_process->readAll());
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
    m_group = 0;
    emit finished(parse(output, !crashed && exitCode == 0));
}

} // namespace lindric
