#pragma once

#include "LindricCore/Records.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace lindric {

// Asks a coding agent, once, non-interactively and read-only, to find the folder
// the user named, and turns its answer into an existing folder.
namespace FolderFinder {

struct Options {
    QString shell;                                  // empty: the user's login shell
    QString home;                                   // empty: the user's home folder
    std::chrono::milliseconds timeout{120'000};
    std::chrono::milliseconds grace{3'000};         // between SIGTERM and SIGKILL to the run's process group
};

// Whether the agent can be asked (Claude Code and Codex can).
bool canAsk(AgentKind agent);

// Asks the agent whose program is at `executable` and answers the absolute path
// of the folder it named, or nothing: a failing, missing or slow agent and an
// answer naming no existing folder all give nothing. Never fails otherwise.
QCoro::Task<std::optional<QString>> find(const QString &words, AgentKind agent, const QString &executable);
QCoro::Task<std::optional<QString>> find(const QString &words, AgentKind agent, const QString &executable,
                                         const Options &options);
// The blocking form of find(); call it off the main thread.
std::optional<QString> findNow(const QString &words, AgentKind agent, const QString &executable,
                               const Options &options);

// The existing folder named by an agent's answer: the last line that, trimmed of
// blanks, quotes, backticks, asterisks and full stops, is an absolute path (or
// one starting "~/") of an existing folder. Nothing when no line is.
std::optional<QString> folder(const QString &answer, const QString &home = {});

// ---- the pieces

// The prompt that quotes the user's words.
QString prompt(const QString &words);
// The agent's arguments; Codex writes its last message to answerFile.
QStringList arguments(AgentKind agent, const QString &prompt, const QString &answerFile);
// The script the login shell hands to /bin/sh: it extends PATH and runs "$@"
// (the agent's executable and arguments) without parsing them.
QString launchScript();

} // namespace FolderFinder
} // namespace lindric
