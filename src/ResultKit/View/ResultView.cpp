/*
 * Keeps one content widget that matches the current target and decides when it must be rebuilt.
 * setResult() updates an existing preview in place; for other kinds it builds a widget through
 * makeContent() and installs it with replaceContent(), which deletes the old one. Local web pages
 * are loaded through ResultFileScheme rather than by file address, which relies on
 * prepareApplication() having run first.
 */
#include "ResultView.h"

#include "ModelViewer.h"
#include "Platform/FileKinds/FileKinds.h"
#include "QuickLookResult.h"
#include "ResultFileScheme.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStackedLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace lindric {

ResultView::ResultView(QWidget* parent) : QWidget(parent)
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
}

ResultView::~ResultView()
{
    // Removes the content while the layout and members still exist; with null no signal is
    // emitted.
    replaceContent(nullptr);
}

void ResultView::prepareApplication()
{
    ResultFileScheme::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // A variable that is set but empty counts as unset here.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

void ResultView::setResult(const ResultTarget& target, int revision, std::shared_ptr<VideoLink> video)
{
    if (target.kind() == ResultKind::preview) {
        // The old target's kind is checked as well as the widget's type, because a USD model is
        // also shown in a QuickLookResult and that one must not be reused as a preview.
        auto* preview = m_target && m_target->kind() == ResultKind::preview
                            ? qobject_cast<QuickLookResult*>(m_content) : nullptr;
        if (!preview) {
            preview = new QuickLookResult;
            replaceContent(preview);
        }
        m_target = target;
        m_revision = revision;
        // No comparison is needed here, since show() ignores an item it already displays.
        preview->show({target.url(), revision});
        return;
    }
    // A different video link alone does not cause a rebuild. After clear() there is no content, so
    // the same target is built again.
    if (m_content && m_target == target && m_revision == revision)
        return;
    m_target = target;
    m_revision = revision;
    replaceContent(makeContent(target, revision, video));
}

void ResultView::clear()
{
    m_target.reset();
    m_revision = 0;
    replaceContent(nullptr);
}

// The old widget is destroyed on the spot, so this must not be reached from one of that widget's
// own signals.
void ResultView::replaceContent(QWidget* content)
{
    if (m_content) {
        m_stack->removeWidget(m_content);
        // Deleted now, not later: a video's sound stops at once.
        delete m_content;
    }
    m_content = content;
    if (content) {
        m_stack->addWidget(content);
        m_stack->setCurrentWidget(content);
        emit contentReplaced();
    }
}

QWidget* ResultView::makeContent(const ResultTarget& target, int revision, const std::shared_ptr<VideoLink>& video)
{
    switch (target.kind()) {
    case ResultKind::web: return makeWeb(target.url());
    case ResultKind::video: return new VideoResult(target.url(), video);
    case ResultKind::model: {
        const QString path = target.url().toLocalFile();
        if (!FileKind::extensionOf(path).toLower().startsWith(QLatin1StringView("usd")))
            return new ModelViewer(path, ModelScene::Style::turntable);
        // USD scenes can't be drawn here: show the file's card.
        auto* card = new QuickLookResult;
        card->show({target.url(), revision});
        return card;
    }
    // setResult() handles previews itself before calling this, so the case merely completes the
    // switch.
    case ResultKind::preview: break;
    }
    return new QuickLookResult;
}

QWidget* ResultView::makeWeb(const QUrl& url)
{
    auto* view = new QWebEngineView;
    auto* page = new QWebEnginePage(ResultFileScheme::profile(), view);
    view->setPage(page);
    if (!url.isLocalFile()) {
        view->load(url);
        return view;
    }
    const QString file = url.toLocalFile();
    // The folder is read once, when the page is made; a later setFolder() leaves a shown page as
    // it is. With /idea as the folder, /idea/site/index.html is served as /site/index.html and can
    // also load /idea/data.json.
    const QString folder = m_folder.isEmpty() ? QFileInfo(file).path() : m_folder;
    if (const std::optional<QUrl> served = ResultFileScheme::address(file, folder)) {
        view->load(*served);
    } else {
        // The translated text goes into markup, hence the escaping.
        view->setHtml(QStringLiteral("<html><body style=\"font-family: sans-serif; color: #888; text-align: "
                                     "center; margin-top: 30vh\">%1</body></html>")
                          .arg(tr("This page lies outside the idea's folder, so it isn't shown.").toHtmlEscaped()));
    }
    return view;
}

} // namespace lindric
