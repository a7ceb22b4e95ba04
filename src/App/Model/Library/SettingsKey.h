#pragma once
// The application's own settings keys and their registered defaults, in the
// user's standard Defaults. Registered defaults answer while the user has
// stored nothing; registering writes nothing.

#include <QString>

namespace lindric::SettingsKey {

// The agent a new idea gets, as an AgentKind raw value; default "claude".
inline const QString defaultAgent = QStringLiteral("defaultAgent");
// Claude Code runs with remote control on unless the idea says otherwise; default true.
inline const QString remoteControl = QStringLiteral("remoteControl");
// Agents start with their own option for skipping permission prompts; default false.
inline const QString skipPermissions = QStringLiteral("skipPermissions");
// Anonymous usage events are sent; default true.
inline const QString shareUsage = QStringLiteral("shareUsage");

// Registers the four defaults in Defaults::standard(). Call once at start,
// before anything reads the keys.
void registerDefaults();

} // namespace lindric::SettingsKey
