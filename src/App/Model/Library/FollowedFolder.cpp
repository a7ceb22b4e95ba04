#include "App/Model/Library/FollowedFolder.h"

#include "LindricCore/PrivateFolder.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>

#include <chrono>

namespace lindric {

namespace {
// A watch that ends this soon after it began could not watch the folder: wait
// this long before the next try rather than spin.
constexpr std::chrono::milliseconds retryPause{1000};
} // namespace

FollowedFolder::FollowedFolder(QString folder, QObject *owner, std::chrono::milliseconds latency)
    : m_folder(std::move(folder)), m_owner(owner), m_latency(latency)
{
}

FollowedFolder::~FollowedFolder()
{
    // With the owner gone the watch is the owner's to delete: it may be the
    // very object whose destruction ended the wait in next().
    if (m_owner)
        delete m_changes.data();
}

QCoro::Task<std::optional<QStringList>> FollowedFolder::next()
{
    while (true) {
        if (!m_owner)
            co_return std::nullopt;
        if (!m_changes) {
            std::unique_ptr<FolderChanges> made = FolderWatcher::changes(m_folder, m_latency);
            made->setParent(m_owner);
            m_changes = made.release();
            m_watched.start();
            // Listed once the watch stands, so that nothing falls between the two.
            QStringList waiting;
            const QFileInfoList files =
                QDir(m_folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
            for (const QFileInfo &file : files)
                waiting.append(file.filePath());
            if (!waiting.isEmpty())
                co_return waiting;
        }
        QCoro::Task<std::optional<QStringList>> delivery = m_changes->next();
        std::optional<QStringList> batch = co_await delivery;
        if (!m_owner)
            co_return std::nullopt;
        if (batch) {
            // A file changed more than once in a delivery is taken once.
            batch->removeDuplicates();
            co_return batch;
        }

        // The folder went: make it again and watch it anew.
        delete m_changes.data();
        if (m_watched.elapsed() < retryPause.count()) {
            QCoro::Task<> pause = QCoro::sleepFor(retryPause);
            co_await pause;
            if (!m_owner)
                co_return std::nullopt;
        }
        if (!makePrivateFolders(m_folder))
            co_return std::nullopt;
    }
}

} // namespace lindric
