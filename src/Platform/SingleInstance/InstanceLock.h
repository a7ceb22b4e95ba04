#pragma once
// The lock that makes one running instance per data folder: the QLockFile
// `<data folder>/.<bundle identifier>.lock`. Each application of the family
// holds its own, so another one's lock tells whether that application runs in
// the folder without ever taking it. Main thread; owned by the application for
// the whole run (the lock is released when it is destroyed).

#include <QLockFile>
#include <QString>

namespace lindric {

class InstanceLock {
public:
    enum class Outcome {
        taken,     // this process holds the lock now
        held,      // a live process on this host holds it
        unguarded, // the lock file cannot be written: run without it
    };

    explicit InstanceLock(const QString &lockFile);

    // `<folder>/.<identifier>.lock`.
    static QString file(const QString &folder, const QString &identifier);

    // Takes the lock; a lock left by a process that is gone is taken over.
    Outcome take();
    bool isHeld() const { return m_lock.isLocked(); }

    // Whether the lock file names a live process on this host. Only reads.
    static bool isHeldByLiveProcess(const QString &lockFile);

private:
    QLockFile m_lock;
};

} // namespace lindric
