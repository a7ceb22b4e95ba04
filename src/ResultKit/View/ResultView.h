#pragma once

#include "ResultKit/Target/ResultTarget.h"
#include "VideoResult.h"

#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;

namespace lindric {

// Shows one result target with the view that suits its kind: a web view for
// pages and static sites, a video player, a turntable 3D view for models, and
// a preview for images, PDFs and other documents.
//
// The view is driven by (target, revision): the web, video and model views
// are made anew whenever the address or the revision changes, and left
// untouched otherwise; the preview stays while the result remains a preview
// and redraws itself for a new file or revision.
class ResultView : public QWidget {
    Q_OBJECT
public:
    explicit ResultView(QWidget* parent = nullptr);
    ~ResultView() override;

    // Prepares the process for result views; call in main() before the
    // QApplication is made. Registers the URL scheme that serves local pages,
    // shares OpenGL contexts (the web and 3D views need it) and picks Qt
    // Multimedia's FFmpeg backend unless QT_MEDIA_BACKEND names one (the
    // GStreamer backend of Qt 6.4 crashes where GStreamer's base plugins are
    // missing).
    static void prepareApplication();

    // `video`, when given, receives the player of a shown video.
    void setResult(const ResultTarget& target, int revision, std::shared_ptr<VideoLink> video = {});
    // Removes what is shown.
    void clear();

    // The idea's folder: local pages may read files inside it only. Without
    // it, a page may read only inside its own folder.
    void setFolder(const QString& folder) { m_folder = folder; }
    QString folder() const { return m_folder; }

    std::optional<ResultTarget> target() const { return m_target; }
    int revision() const { return m_revision; }
    // The widget that shows the result now (a QWebEngineView, VideoResult,
    // ModelViewer or QuickLookResult), or null.
    QWidget* content() const { return m_content; }

signals:
    // A new content widget took the place of the old one.
    void contentReplaced();

private:
    QWidget* makeContent(const ResultTarget& target, int revision, const std::shared_ptr<VideoLink>& video);
    QWidget* makeWeb(const QUrl& url);
    void replaceContent(QWidget* content);

    QStackedLayout* m_stack = nullptr;
    QWidget* m_content = nullptr;
    std::optional<ResultTarget> m_target;
    int m_revision = 0;
    QString m_folder;
};

} // namespace lindric
