#pragma once
// One install or sign-in command line of a coding agent, as the onboarding
// screen hands it to the agent setup sheet: the sheet's heading and the shell
// command line, run unchanged. A command is identified by its command line.

#include <QString>

namespace lindric {

struct SetupCommand {
    QString title;   // "Install Codex", "Sign in to Claude Code"
    QString command; // "npm install -g @openai/codex"

    const QString &id() const { return command; }
    bool operator==(const SetupCommand &) const = default;
};

} // namespace lindric
