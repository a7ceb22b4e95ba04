/*
 * Chooses a page widget for a file by its kind and swaps it into a stacked layout. show() filters
 * out repeats, picks one of the make functions and hands the result to setPage(). Those functions
 * return a widget at once, while images and models are read in the background and fill in later.
 * ready() is emitted after that, or on the next event loop pass for cards, SVG and PDF. A model
 * that turns out empty is swapped for a card once its loading ends.
 */
#include "QuickLookResult.h"

#include "ModelViewer.h"
#include "Platform/FileKinds/FileKinds.h"

#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPushButton>
#include <QStackedLayout>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace lindric {
namespace {

// Draws a picture scaled to fit, centred, never enlarged past its own size.
class PictureCanvas : public QWidget {
public:
    using QWidget::QWidget;
    void setImage(QImage image)
    {
        m_image = std::move(image);
        update();
    }
    // The canvas only borrows the renderer, which must live as long as it is painted; makeSvg()
    // ensures that by making the canvas its parent.
    void setSvg(QSvgRenderer* renderer)
    {
        m_svg = renderer;
        update();
    }
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        // A renderer takes precedence over the image. Until a background read delivers its image
        // the size is 0 by 0, so nothing is painted.
        QSizeF natural = m_svg ? QSizeF(m_svg->defaultSize()) : QSizeF(m_image.size());
        if (natural.isEmpty())
            return;
        QSizeF shown = natural;
        // A bitmap is scaled only when it overflows, but an SVG is always fitted and so may also
        // grow. In a 400x200 widget an 800x600 image shrinks to about 267x200 at x = 67, while a
        // 100x50 image keeps its size at (150, 75).
        if (shown.width() > width() || shown.height() > height() || m_svg)
            shown = natural.scaled(size(), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        if (m_svg)
            m_svg->render(&painter, target);
        else
            painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
    QSvgRenderer* m_svg = nullptr;
};

} // namespace

QuickLookResult::QuickLookResult(QWidget* parent) : QWidget(parent)
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
}

void QuickLookResult::show(const Item& item)
{
    // Equality covers both the address and the revision, so the same file with a new revision gets
    // a fresh page.
    if (m_shown == item)
        return;
    m_shown = item;
    ++m_refreshes;
    const QString path = item.url.toLocalFile();
    const std::optional<FileKind> kind = FileKind::forPath(path);
    const QString extension = FileKind::extensionOf(path).toLower();
    QWidget* page = nullptr;
    // The order matters: a path that is not a regular file gets a card before its kind counts, and
    // SVG is tested ahead of isImage() so that it takes the vector route whatever that says. An
    // unknown kind falls through to the card.
    if (!QFileInfo(path).isFile())
        page = makeCard(path);
    else if (kind && kind->name() == QLatin1StringView("image/svg+xml"))
        page = makeSvg(path);
    else if (kind && kind->isPdf())
        page = makePdf(path);
    else if (kind && kind->isImage())
        page = makeImage(path);
    else if (kind && kind->is3DContent() && !extension.startsWith(QLatin1StringView("usd")))
        page = makeModel(path);
    else
        page = makeCard(path);
    setPage(page);
}

void QuickLookResult::setPage(QWidget* page)
{
    if (m_page) {
        m_stack->removeWidget(m_page);
        // Deletion is deferred because makeModel() can call this from a signal of the very page
        // being replaced, which must survive until its emit returns.
        m_page->deleteLater();
    }
    m_page = page;
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
}

QWidget* QuickLookResult::makeCard(const QString& path)
{
    const QFileInfo info(path);
    auto* card = new QWidget;
    auto* column = new QVBoxLayout(card);
    column->addStretch(1);
    auto* icon = new QLabel(card);
    QIcon fileIcon = QFileIconProvider().icon(info);
    static const QMimeDatabase database;
    // The type is looked up by file name alone, without reading the contents. The theme's icon
    // wins when there is one; otherwise the icon provider's stays.
    const QIcon themed = QIcon::fromTheme(database.mimeTypeForFile(path, QMimeDatabase::MatchExtension).iconName());
    if (!themed.isNull())
        fileIcon = themed;
    icon->setPixmap(fileIcon.pixmap(96, 96));
    icon->setAlignment(Qt::AlignCenter);
    auto* name = new QLabel(info.fileName(), card);
    name->setAlignment(Qt::AlignCenter);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* size = new QLabel(info.isFile() ? QLocale().formattedDataSize(info.size()) : tr("Not found"), card);
    size->setAlignment(Qt::AlignCenter);
    size->setForegroundRole(QPalette::PlaceholderText);
    auto* open = new QPushButton(tr("Open"), card);
    open->setEnabled(info.isFile());
    // With the card as context, the connection ends when the card is destroyed.
    connect(open, &QPushButton::clicked, card, [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
    column->addWidget(icon);
    column->addWidget(name);
    column->addWidget(size);
    column->addWidget(open, 0, Qt::AlignCenter);
    column->addStretch(1);
    // Queued rather than emitted here, so that the caller has put the card into the layout before
    // listeners hear of it.
    QTimer::singleShot(0, this, &QuickLookResult::ready);
    return card;
}

QWidget* QuickLookResult::makeImage(const QString& path)
{
    auto* canvas = new PictureCanvas;
    // As a child of the canvas the watcher dies with it, so a picture that arrives after its page
    // is gone is dropped.
    auto* watcher = new QFutureWatcher<QImage>(canvas);
    connect(watcher, &QFutureWatcher<QImage>::finished, canvas, [this, canvas, watcher] {
        // A failed read yields a null image: the canvas stays blank, and ready() is still emitted.
        canvas->setImage(watcher->result());
        emit ready();
    });
    // The watcher is connected before it gets the future, so a quick read can't finish unnoticed.
    // The task captures just the path, by value, and touches no widget from the pool thread.
    watcher->setFuture(QtConcurrent::run([path] {
        QImageReader reader(path);
        // Applies the orientation stored in the file's metadata, so that photos appear upright.
        reader.setAutoTransform(true);
        return reader.read();
    }));
    return canvas;
}

QWidget* QuickLookResult::makeSvg(const QString& path)
{
    auto* canvas = new PictureCanvas;
    // The renderer loads the file right here on the calling thread, so only the ready() signal has
    // to wait for the event loop.
    auto* renderer = new QSvgRenderer(path, canvas);
    canvas->setSvg(renderer);
    QTimer::singleShot(0, this, &QuickLookResult::ready);
    return canvas;
}

QWidget* QuickLookResult::makePdf(const QString& path)
{
    // The view is made before the document so that it is destroyed first and
    // the closing document has no half-destroyed view to notify.
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new QPdfView(holder);
    auto* document = new QPdfDocument(holder);
    layout->addWidget(view);
    view->setDocument(document);
    view->setPageMode(QPdfView::PageMode::MultiPage);
    view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    document->load(path);
    QTimer::singleShot(0, this, &QuickLookResult::ready);
    return holder;
}

QWidget* QuickLookResult::makeModel(const QString& path)
{
    auto* viewer = new ModelViewer(path, ModelScene::Style::ownLook);
    connect(viewer, &ModelViewer::loaded, this, [this, viewer, path] {
        // The check on m_page keeps a viewer that was already replaced, but not yet deleted, from
        // putting its card over a newer page. When the card is used, its own queued ready() takes
        // the place of this one.
        if (viewer->scene().isEmpty() && m_page == viewer)
            setPage(makeCard(path));
        else
            emit ready();
    });
    return viewer;
}

} // namespace lindric
