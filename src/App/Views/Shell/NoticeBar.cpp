/*
 * Shows the Library's notice and takes it away again. A change signal queues refresh, which
 * compares the notice's ID with m_shownID and then shows, keeps or hides the bar. Both expire and
 * undo clear the notice in the Library instead of just hiding the bar. Of the two, only expire
 * sets m_leavesAnimated first, which lets the refresh that follows slide the bar out.
 */
#include "App/Views/Shell/NoticeBar.h"

#include "App/Model/Library/Library.h"
#include "App/Views/Shell/Shortcuts.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Components/GlassSurface.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Motion.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTextLayout>
#include <QTimer>

namespace lindric {

namespace {

constexpr int sidePadding = 16;
constexpr int rowMinimumHeight = 40;
constexpr int spacing = 12;
constexpr int maximumLines = 2;

// The message as at most two lines of a given width, the second ending in "…"
// when the text goes on.
QString cutToLines(const QString &text, const QFont &font, int width, int lines)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList kept;
    int end = 0;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // Where the last kept line stops in the text; stopping short of the text's end means that
        // something was cut.
        end = line.textStart() + line.textLength();
        kept << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (end >= text.size() || kept.isEmpty())
        return text;
    const QFontMetrics metrics(font);
    // The ellipsis is added before eliding because the line may have fitted exactly. If the added
    // character makes it too wide, elidedText shortens it to the width.
    kept.back() = metrics.elidedText(kept.back().trimmed() + QStringLiteral("…"), Qt::ElideRight, width);
    return kept.join(QLatin1Char('\n'));
}

} // namespace

NoticeBar::NoticeBar(Library *library, QWidget *parent, std::chrono::milliseconds life)
    : QWidget(parent), m_library(library), m_life(life)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(sidePadding, 0, sidePadding, 0);
    row->setSpacing(spacing);
    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(false);
    textStyle(m_message, TextStyle::body);
    row->addWidget(m_message);
    m_undo = new GlassButton(tr("Undo"), GlassButton::Style::borderless, this);
    m_undo->setToolTip(Shortcuts::hint(tr("Undo"), Shortcuts::Command::undo));
    connect(m_undo, &QAbstractButton::clicked, this, &NoticeBar::undo);
    row->addWidget(m_undo);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &NoticeBar::expire);

    auto *fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(1);
    setGraphicsEffect(fade);
    m_leaving = new QPropertyAnimation(this, "pos", this);
    // Opacity follows elapsed time: 50 ms into a 200 ms slide it is 0.75. qMax avoids dividing by
    // zero when the duration is 0.
    connect(m_leaving, &QVariantAnimation::valueChanged, this, [this, fade] {
        fade->setOpacity(1 - m_leaving->currentTime() / double(qMax(1, m_leaving->duration())));
    });
    // The effect is set back to opaque for the next notice. Stopping the slide midway does not
    // emit finished, so refresh restores the opacity itself.
    connect(m_leaving, &QAbstractAnimation::finished, this, [this, fade] {
        hide();
        fade->setOpacity(1);
    });

    if (library)
        connect(library, &Library::noticeChanged, this, [this] { m_refreshSoon.request(); });
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
    hide();
    // Picks up a notice that was set before the bar existed.
    refresh();
}

QString NoticeBar::message() const
{
    // The label keeps its old text while the bar slides away, so the ID decides whether there is a
    // message.
    return m_shownID.isNull() ? QString() : m_message->text();
}

bool NoticeBar::isLeaving() const
{
    return m_leaving->state() == QAbstractAnimation::Running;
}

QSize NoticeBar::sizeHint() const
{
    const QSize content = layout()->sizeHint();
    const int lines = m_message->text().count(QLatin1Char('\n')) + 1;
    const int text = QFontMetrics(m_message->font()).lineSpacing() * lines;
    // With a line spacing of 20, one line needs 32 and gets the minimum of 40, while two lines get
    // 52.
    return {content.width(), qMax(rowMinimumHeight, text + spacing)};
}

QRect NoticeBar::restingGeometry() const
{
    const QWidget *window = parentWidget();
    if (!window)
        return geometry();
    // In a 1000 by 700 window, a 400 by 40 bar rests at x = 300 and y = 700 - 24 - 40 = 636.
    const QSize size = sizeHint().boundedTo(QSize(window->width() - 2 * bottomMargin, window->height()));
    return {QPoint((window->width() - size.width()) / 2, window->height() - bottomMargin - size.height()), size};
}

void NoticeBar::place()
{
    // The animation owns the position during the slide; setting the geometry would make the bar
    // jump.
    if (isLeaving())
        return;
    setGeometry(restingGeometry());
}

void NoticeBar::restartLife()
{
    if (!m_shownID.isNull())
        m_timer->start(m_life);
}

void NoticeBar::refresh()
{
    const std::optional<Notice> notice = m_library ? m_library->notice() : std::nullopt;
    if (!notice) {
        m_timer->stop();
        m_shownID = {};
        // Slides only after an expiry, when the bar is on screen and reduced motion is off;
        // otherwise it hides at once. The flag is used up here so that it cannot affect a later
        // clearing.
        const bool animated = m_leavesAnimated && isVisible() && !Theme::shared().reduceMotion();
        m_leavesAnimated = false;
        if (!animated) {
            m_leaving->stop();
            hide();
            return;
        }
        const Animation &motion = Motion::layout();
        m_leaving->setDuration(motion.durationMs());
        m_leaving->setEasingCurve(motion.curve);
        m_leaving->setStartValue(pos());
        // Ends just below the window: from y = 636, a bar 40 high moves down 64 to 700, the bottom
        // edge in the example above.
        m_leaving->setEndValue(pos() + QPoint(0, height() + bottomMargin));
        m_leaving->start();
        return;
    }
    m_leavesAnimated = false;
    // A repeated signal for the notice on screen must not restart its timer.
    if (notice->id == m_shownID && isVisible())
        return;
    m_leaving->stop();
    if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect()))
        fade->setOpacity(1);
    m_shownID = notice->id;
    // A parent 800 wide leaves 800 - 48 - 32 = 720. An Undo button 60 wide takes 72 more, giving
    // 648, which is then held between 120 and promptWidth.
    const int room = parentWidget() ? parentWidget()->width() - 2 * bottomMargin - 2 * sidePadding : 600;
    const int width = qBound(120, room - (notice->hasUndo() ? m_undo->sizeHint().width() + spacing : 0),
                             int(Metrics::promptWidth));
    m_message->setText(cutToLines(notice->message, m_message->font(), width, maximumLines));
    m_undo->setVisible(notice->hasUndo());
    m_timer->start(m_life);
    show();
    // Placed last, because the size depends on the text and on whether Undo is visible, and
    // place() does nothing until the slide has stopped.
    place();
}

void NoticeBar::expire()
{
    // A newer notice may already be set while its refresh is still queued. Comparing IDs keeps the
    // old timer from clearing it.
    if (!m_library || !m_library->notice() || m_library->notice()->id != m_shownID)
        return;
    // Must be set before the notice is cleared, since the refresh that follows reads it.
    m_leavesAnimated = true;
    m_library->setNotice(std::nullopt);
}

void NoticeBar::undo()
{
    if (!m_library || !m_library->notice() || m_library->notice()->id != m_shownID)
        return;
    // Clear first, then reverse: a reversal that fails (or refuses) reports
    // through a new notice, which clearing afterwards would erase.
    const std::function<void()> reversal = m_library->notice()->undo;
    // The bar is hidden here without waiting for the queued refresh, which then finds it invisible
    // and skips the slide.
    m_timer->stop();
    m_shownID = {};
    m_leaving->stop();
    hide();
    m_library->setNotice(std::nullopt);
    if (reversal)
        reversal();
}

void NoticeBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    GlassSurface::paintCapsule(painter, QRectF(rect()), GlassSurface::Kind::regular, Theme::look(this));
}

} // namespace lindric
