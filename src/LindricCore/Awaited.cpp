#include "LindricCore/Awaited.h"

namespace lindric {

QThreadPool *processPool()
{
    // Never destroyed: a wait still running at exit must not find its pool gone.
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setObjectName(QStringLiteral("ProcessWaits"));
        created->setMaxThreadCount(512);
        created->setExpiryTimeout(30'000);
        return created;
    }();
    return pool;
}

} // namespace lindric
