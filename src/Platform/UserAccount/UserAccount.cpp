/*
 * Looks up the real user's login shell in the user database and turns a failed lookup, a missing
 * entry or an empty shell field into the fallback.
 */
#include "Platform/UserAccount/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace lindric::UserAccount {

QString shellFromEntry(const char *shellField)
{
    if (shellField == nullptr || *shellField == '\0')
        return QString::fromLatin1(fallbackShell);
    return QString::fromLocal8Bit(shellField);
}

QString loginShell()
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : size_t(4096));
    passwd entry {};
    passwd *found = nullptr;
    for (;;) {
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit, so the buffer doubles; from 1 MiB on, the error ends
        // the loop.
        if (rc == ERANGE && buffer.size() < (size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0)
            found = nullptr;
        break;
    }
    return shellFromEntry(found != nullptr ? found->pw_shell : nullptr);
}

} // namespace lindric::UserAccount
