/*
 * Turns the words typed after `vask` into one typed command, or into a finished refusal text that
 * can be shown to the user as it stands. parse chooses the alternative by the first word and
 * checks the number of arguments; the words after `new` go on to parseNew, which separates options
 * from the task. Sessions, projects and folders stay as typed: nothing here checks that they
 * exist. The hashes cover the same fields that the defaulted equality compares, so equal commands
 * hash alike.
 */
#include "AgentKit/Control/ControlCommand.h"

#include <QHashFunctions>
#include <QTextBoundaryFinder>

namespace lindric {

namespace {

// The bare std::unexpected converts to the result type of both parse and parseNew, so either can
// return a refusal directly.
std::unexpected<ControlError> refuse(QString message)
{
    return std::unexpected(ControlError{std::move(message)});
}

QString quoted(const QString &text)
{
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

// Counts what a reader sees as one character: "e" followed by a combining accent is two QChars but
// adds one here. The finder starts at position 0, so each step to a further boundary closes one
// character.
qsizetype graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

// Built once, on the first call, and shared by reference afterwards. Refusals of an unknown
// command or option append it to their own message.
const QString &ControlCommand::usage()
{
    static const QString text = QStringLiteral(
        "usage:\n"
        "  vask sessions                       list sessions and what each is doing\n"
        "  vask projects                       list projects\n"
        "  vask new [options] [TASK]           start a session; TASK is its first prompt\n"
        "      --project NAME        in this project (default: this session's project)\n"
        "      --quick               with no project, in the home folder\n"
        "      --copy                in its own copy of the project, even if its folder is free\n"
        "      --agent NAME          claude, codex or deepseek (default: the app's setting)\n"
        "      --no-remote-control   don't open it from the phone (Claude only; on by default)\n"
        "  vask pin SESSION                    pin it to the Pinned board\n"
        "  vask unpin SESSION                  take it off the Pinned board\n"
        "  vask remote-control SESSION on|off  open a Claude session from the phone, or stop\n"
        "  vask add-project FOLDER             add a folder as a project\n"
        "  vask show FILE|URL                  show something in this session's result pane\n"
        "SESSION is an ID from `vask sessions`, or `this` for this session.\n"
        "Sessions can't be closed from here: close them in the app.");
    return text;
}

std::expected<ControlCommand, ControlError> ControlCommand::parse(const QStringList &arguments)
{
    // A bare `vask` gets the whole help as its refusal; returning here also keeps first() below
    // from reading an empty list.
    if (arguments.isEmpty())
        return refuse(usage());
    const QString &word = arguments.first();
    const QStringList rest = arguments.mid(1);

    if (word == u"sessions" || word == u"projects") {
        if (!rest.isEmpty())
            return refuse(QStringLiteral("`vask %1` takes no arguments.").arg(word));
        if (word == u"sessions")
            return ControlCommand{Sessions{}};
        return ControlCommand{Projects{}};
    }
    if (word == u"new") {
        auto session = parseNew(rest);
        // The error is wrapped again because the two functions return different expected types.
        if (!session)
            return std::unexpected(session.error());
        return ControlCommand{std::move(*session)};
    }
    if (word == u"pin" || word == u"unpin") {
        if (rest.size() != 1)
            return refuse(QStringLiteral("usage: vask ") + word + QStringLiteral(" SESSION"));
        // Both words share one alternative: "pin" sets its flag to true, "unpin" to false.
        return ControlCommand{Pin{rest.first(), word == u"pin"}};
    }
    if (word == u"remote-control") {
        const QString usageLine = QStringLiteral("usage: vask remote-control SESSION on|off");
        if (rest.isEmpty() || rest.size() > 2)
            return refuse(usageLine);
        // With one argument that argument is the setting and the session defaults to "this", so
        // `remote-control on` gives {"this", true}. With two, the first is the session. A lone
        // session ID is therefore read as a setting and ends at the usage line.
        const QString session = rest.size() == 1 ? QStringLiteral("this") : rest[0];
        const QString setting = rest.last().toLower();
        if (setting == u"on")
            return ControlCommand{RemoteControl{session, true}};
        if (setting == u"off")
            return ControlCommand{RemoteControl{session, false}};
        return refuse(usageLine);
    }
    if (word == u"add-project") {
        if (rest.size() != 1 || rest.first().isEmpty())
            return refuse(QStringLiteral("usage: vask add-project FOLDER"));
        return ControlCommand{AddProject{rest.first()}};
    }
    return refuse(QStringLiteral("Unknown command ") + quoted(word) + QStringLiteral(".\n\n") + usage());
}

std::expected<ControlCommand::NewSession, ControlError> ControlCommand::parseNew(const QStringList &words)
{
    NewSession session;
    QStringList taskWords;
    // Only a bare "--" clears this; every later word then belongs to the task, even one that
    // starts with a hyphen.
    bool optionsOpen = true;

    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        // Options and task words may be mixed: `new fix --quick the bug` gives the task "fix the
        // bug" with no project.
        if (!optionsOpen || !word.startsWith(QLatin1Char('-'))) {
            taskWords.append(word);
            continue;
        }
        if (word == u"--") {
            optionsOpen = false;
        } else if (word == u"--project" || word == u"-p" || word == u"--agent" || word == u"-a") {
            // The bounds test must come first, since it guards the access to words[i + 1]. The
            // value itself may start with a hyphen: it is taken as it is and not read as an
            // option.
            if (i + 1 >= words.size() || words[i + 1].isEmpty())
                return refuse(word + QStringLiteral(" needs a value."));
            // Advancing i consumes the value, so the loop doesn't meet it again as a task word.
            const QString &value = words[++i];
            if (word == u"--project" || word == u"-p") {
                session.project = ProjectChoice::named(value);
            } else {
                // Lower-cased first, so "Codex" and "codex" name the same agent.
                const std::optional<AgentKind> agent = fromRaw<AgentKind>(value.toLower());
                if (!agent)
                    return refuse(QStringLiteral("Unknown agent ") + quoted(value)
                                  + QStringLiteral(": use claude, codex or deepseek."));
                session.agent = agent;
            }
        } else if (word == u"--quick") {
            // Writes the same field as --project, so whichever of the two comes last decides.
            session.project = ProjectChoice::none();
        } else if (word == u"--copy") {
            session.copy = true;
        } else if (word == u"--remote-control") {
            // The field stays empty when neither form is given, which keeps "use the default"
            // apart from an explicit choice.
            session.remoteControl = true;
        } else if (word == u"--no-remote-control") {
            session.remoteControl = false;
        } else {
            return refuse(QStringLiteral("Unknown option ") + word + QStringLiteral(" for `vask new`.\n\n") + usage());
        }
    }

    // Joining with spaces makes an unquoted task equal to the quoted one. A task of blanks alone
    // becomes empty, which is accepted.
    session.task = taskWords.join(QLatin1Char(' ')).trimmed();
    if (graphemeCount(session.task) > maxTaskCharacters)
        return refuse(QStringLiteral("The task is too long: keep it under %1 characters.").arg(maxTaskCharacters));
    return session;
}

size_t ControlCommand::NewSession::hash(size_t seed) const noexcept
{
    // Each optional is hashed as a presence flag plus a value, so an absent agent, which falls
    // back to claude here, still hashes different input from an explicit claude.
    return qHashMulti(seed, task, project, agent.has_value(), int(agent.value_or(AgentKind::claude)),
                      remoteControl.has_value(), remoteControl.value_or(false), copy);
}

size_t ControlCommand::hash(size_t seed) const noexcept
{
    // The index goes into the seed first because payloads can look the same: Pin and RemoteControl
    // have the same two fields, and Sessions and Projects have none, so the index is all that
    // tells those two apart.
    seed = ::qHash(value.index(), seed);
    return std::visit(
        [seed](const auto &payload) -> size_t {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ControlCommand::NewSession>)
                return qHash(payload, seed);
            else if constexpr (std::is_same_v<T, ControlCommand::Pin> || std::is_same_v<T, ControlCommand::RemoteControl>)
                return qHashMulti(seed, payload.session, payload.on);
            else if constexpr (std::is_same_v<T, ControlCommand::AddProject>)
                return qHashMulti(seed, payload.path);
            else
                return seed;
        },
        value);
}

} // namespace lindric
