#pragma once

#include <QString>

namespace lindric::UserAccount {

// The shell used when the user database names none for the account.
inline constexpr const char *fallbackShell = "/bin/sh";

// The login shell of the process's real user, from the user database; the
// fallback when there is no entry or the entry names no shell. Safe on any thread.
QString loginShell();

// The shell to use for a user-database shell field (null or empty gives the fallback).
QString shellFromEntry(const char *shellField);

} // namespace lindric::UserAccount
