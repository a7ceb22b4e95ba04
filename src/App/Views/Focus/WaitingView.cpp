/*
 * Draws the placeholder for an idea without a result: a tinted backdrop behind a centred column of
 * glyph, headline, quoted task and a fixed detail line. The constructor builds the widgets with
 * stand-by colours and then refreshes; from there on, refresh alone sets hue, glyph, headline and
 * task from the library and the followed session. Library, session and theme signals all go
 * through one next-turn request. The task is drawn by a small text widget whose wrapping routine
 * also gives its height and line count, so measuring and painting agree.
 */
#include "App/Views/Focus/WaitingView.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "LindricDesign/Components/Backdrop.h"
#include "LindricDesign/Components/GlyphKind.h"
#include "LindricDesign/Components/ProjectGlyph.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/Status.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

namespace lindric {

namespace {

constexpr int kMaxWidth = 420;
constexpr int kTaskLines = 4;

} // namespace

// Plain text wrapped at word boundaries, centred, cut after a number of lines
// with an ellipsis ending the last one.
class LimitedText : public QWidget {
public:
    LimitedText(int maxLines, QWidget *parent) : QWidget(parent), m_maxLines(maxLines)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    void setText(const QString &text)
    {
        m_text = text;
        // New text can wrap to another number of lines, so the layout has to ask for the height
        // again; a new colour needs only a repaint.
        updateGeometry();
        update();
    }
    QString text() const { return m_text; }
    void setColor(const QColor &color)
    {
        m_color = color;
        update();
    }

    // The lines as drawn in a width: at most maxLines, the last elided.
    QStringList lines(int width) const
    {
        QStringList out;
        // No width gives no lines; heightForWidth still reports the height of one.
        if (width <= 0)
            return out;
        QTextLayout layout(m_text, font());
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // With a limit of 4, this holds once three lines are stored: the fourth starts where
            // the layout put it but takes all the remaining text, so a task that would wrap to six
            // lines ends in an ellipsis on the fourth. Text that ends within the fourth line fits
            // and stays whole. Leaving the loop here still reaches endLayout below.
            if (out.size() == m_maxLines - 1) {
                // The last line takes the rest of the text, elided to fit.
                const QString rest = m_text.mid(line.textStart()).simplified();
                out.append(fontMetrics().elidedText(rest, Qt::ElideRight, width));
                break;
            }
            out.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        return out;
    }

    int lineCount() const { return int(lines(width()).size()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return int(std::max<qsizetype>(1, lines(width).size())) * fontMetrics().lineSpacing();
    }
    QSize sizeHint() const override
    {
        // As wide as the text on a single line plus 2 px, up to the cap: an advance of 300 gives
        // 302 and one line, an advance of 900 gives 420 and wrapped lines. The height is then
        // worked out for that same width.
        const int width = std::min(kMaxWidth, fontMetrics().horizontalAdvance(m_text) + 2);
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(font());
        // Until setColor has been called the colour is invalid, and the palette's text colour is
        // used.
        p.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
        const int spacing = fontMetrics().lineSpacing();
        int y = 0;
        for (const QString &line : lines(width())) {
            p.drawText(QRect(0, y, width(), spacing), Qt::AlignHCenter | Qt::AlignVCenter, line);
            y += spacing;
        }
    }

private:
    QString m_text;
    QColor m_color;
    int m_maxLines;
};

WaitingView::WaitingView(Library *library, const QUuid &ideaID, QWidget *parent)
    : QWidget(parent), m_library(library), m_ideaID(ideaID)
{
    // Blue, like the folder glyph below, is only a starting value: refresh replaces both as soon
    // as the library has the idea.
    m_backdrop = new Backdrop(color(ProjectHue::blue, Theme::look(this)), this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *stack = new QWidget(this);
    stack->setMaximumWidth(kMaxWidth);
    auto *column = new QVBoxLayout(stack);
    const int pad = int(Spacing::xl);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(int(Spacing::m));

    m_glyph = new ProjectGlyph(GlyphKind::folder, ProjectHue::blue, 32, stack);
    m_headline = new QLabel(stack);
    m_headline->setTextFormat(Qt::PlainText);
    m_headline->setAlignment(Qt::AlignHCenter);
    m_headline->setWordWrap(true);
    textStyle(m_headline, TextStyle::title);
    m_task = new LimitedText(kTaskLines, stack);
    m_task->setFont(TextStyles::font(TextStyle::body));
    m_detail = new QLabel(detailText(), stack);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setAlignment(Qt::AlignHCenter);
    textStyle(m_detail, TextStyle::detail);

    column->addWidget(m_glyph, 0, Qt::AlignHCenter);
    column->addSpacing(int(Spacing::s));
    column->addWidget(m_headline);
    column->addWidget(m_task);
    column->addSpacing(int(Spacing::s));
    column->addWidget(m_detail);

    outer->addStretch(1);
    outer->addWidget(stack, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    if (library) {
        connect(library, &Library::projectsChanged, this, [this] { m_next.request(); });
        connect(library, &Library::sessionsChanged, this, [this] { m_next.request(); });
    }
    // The backdrop's tint and the task's colour are worked out from the look during refresh, so a
    // theme change has to run it again.
    connect(&Theme::shared(), &Theme::changed, this, [this] { m_next.request(); });
    refresh();
}

WaitingView::~WaitingView() = default;

QString WaitingView::headline(const QString &title, AgentKind agent, IdeaStatus status, bool preparing, bool running)
{
    const QString name = displayName(agent);
    // Checked before the status, so an idea being prepared reads as setting up whatever its status
    // says. This is the only headline that uses the title.
    if (preparing)
        return tr("Setting up “%1”").arg(title);
    switch (status) {
    case IdeaStatus::needsYou: return tr("%1 needs you").arg(name);
    case IdeaStatus::done: return tr("%1 is done").arg(name);
    case IdeaStatus::failed: return tr("Something went wrong");
    // Running matters for an idle agent alone; the other statuses read the same either way.
    case IdeaStatus::idle: return running ? tr("Ready when you are") : tr("%1 isn't running").arg(name);
    case IdeaStatus::working: return tr("%1 is working on it").arg(name);
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point out a new status.
    return {};
}

QString WaitingView::quoted(const QString &task)
{
    return QStringLiteral("“%1”").arg(task);
}

QString WaitingView::detailText() { return tr("What it makes shows up here."); }

QString WaitingView::headlineText() const { return m_headline->text(); }

QString WaitingView::taskText() const { return m_task->text(); }

int WaitingView::taskLineCount() const { return m_task->lineCount(); }

void WaitingView::refresh()
{
    if (!m_library)
        return;
    // Done before the idea is looked up, so the session's signals are connected even when the idea
    // is not found. In that case the texts and colours stay as they were.
    m_session.follow(m_library->session(m_ideaID));
    const std::optional<Idea> idea = m_library->storedIdea(m_ideaID);
    if (!idea)
        return;
    const std::optional<Project> project = m_library->project(m_ideaID);
    const ProjectHue hue = ProjectHues::shown(project ? project->hue : QString());
    const Look look = Theme::look(this);
    m_backdrop->setTint(color(hue, look));
    m_glyph->setKind(glyphKind(project ? project->kind : ProjectKind::folder));
    m_glyph->setHue(hue);
    // Without a session the status counts as idle and both flags as false, so the headline says
    // that the agent isn't running.
    m_headline->setText(headline(idea->title, idea->agent, m_session ? m_session->status() : IdeaStatus::idle,
                                 m_session && m_session->isPreparing(), m_session && m_session->isRunning()));
    m_task->setText(quoted(idea->task));
    m_task->setColor(Palette::semantic(SemanticColor::secondaryLabel, look));
}

void WaitingView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The backdrop is in no layout, so it is fitted to the view by hand, and lowered so that the
    // column stays in front of it.
    m_backdrop->setGeometry(rect());
    m_backdrop->lower();
}

} // namespace lindric
