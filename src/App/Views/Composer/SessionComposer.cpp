/*
 * Takes the text of a draft session and turns Return and Esc into starting, clearing or cancelling
 * it. Text flows both ways: typing goes through writeText into Library's draft, and refresh brings
 * the draft's text back into the field when it differs from m_shownText, the record of what the
 * field holds. Field catches the keys and knows when an input method is composing, which holds
 * back both the keys and the rewriting. Focus is asked for through a counter in the draft, and
 * colours come from the terminal, not the desktop.
 */
#include "App/Views/Composer/SessionComposer.h"

#include "AgentKit/Terminal/AgentTerminal.h"
#include "App/Model/Library/Library.h"
#include "App/Views/Composer/TerminalColors.h"
#include "LindricDesign/Components/KeyCap.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace lindric {

namespace {

// The opacity replaces the colour's own alpha; the two are not multiplied.
QColor faded(QColor color, double opacity)
{
    color.setAlphaF(opacity);
    return color;
}

// Starts from the widget's own palette, so its other roles stay as they were.
void setForeground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// Whether the text is empty once whitespace and line breaks are trimmed from
// both ends; stops at the first other character, so it costs nothing on a long task.
bool isBlank(const QString &text)
{
    // all_of holds for an empty range, so an empty text counts as blank too.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

bool isReturn(const QKeyEvent *event)
{
    // Key_Enter is the one on the keypad.
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

} // namespace

// The field: a frameless plain text editor that hands Return and Esc to the
// composer, except while an input method composes (then they are its own).
class SessionComposer::Field : public QPlainTextEdit {
public:
    explicit Field(SessionComposer *composer) : QPlainTextEdit(composer), m_composer(composer) {}

    bool composing() const { return m_composing; }

protected:
    bool event(QEvent *event) override
    {
        // Window shortcuts never take Return or Esc from the field.
        if (event->type() == QEvent::ShortcutOverride) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (!m_composing && (isReturn(key) || key->key() == Qt::Key_Escape)) {
                // Accepting this event tells Qt that the field wants the key, so it arrives as a
                // normal key press instead of setting off a shortcut.
                event->accept();
                return true;
            }
        }
        return QPlainTextEdit::event(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (m_composing) {
            // The input method commits or drops its text with these; they
            // never insert a line break, submit, clear or cancel.
            if (isReturn(event) || event->key() == Qt::Key_Escape) {
                event->accept();
                return;
            }
            QPlainTextEdit::keyPressEvent(event);
            return;
        }
        // Shift+Return goes on to the editor and breaks the line. Shift is the one modifier
        // tested, so Ctrl+Return submits as well.
        if (isReturn(event) && !(event->modifiers() & Qt::ShiftModifier)) {
            m_composer->submit();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            m_composer->escape();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    void inputMethodEvent(QInputMethodEvent *event) override
    {
        // Set before the base class handles the event, so whatever that sets off, such as
        // textChanged, already sees the right state. An empty preedit string means the composition
        // was committed or dropped.
        m_composing = !event->preeditString().isEmpty();
        QPlainTextEdit::inputMethodEvent(event);
        // Picks up text from the draft that refresh held back during the composition.
        if (!m_composing)
            m_composer->scheduleRefresh();
    }

private:
    SessionComposer *m_composer;
    bool m_composing = false;
};

SessionComposer::SessionComposer(Library *library, Escape escape, std::optional<QString> intro, QWidget *parent)
    : QWidget(parent), m_library(library), m_escape(escape), m_intro(std::move(intro))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Holds all the visible parts, so that refresh can hide them together while the composer keeps
    // its place in the layout.
    m_body = new QWidget(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_body);

    auto *stack = new QVBoxLayout(m_body);
    stack->setContentsMargins(int(Spacing::m), int(Spacing::m), int(Spacing::m), int(Spacing::m));
    stack->setSpacing(int(Spacing::s));

    if (m_intro) {
        m_introLabel = new QLabel(QStringLiteral("# ") + *m_intro, m_body);
        m_introLabel->setWordWrap(true);
        // Leaves out the "# ", which is there for the eye.
        m_introLabel->setAccessibleName(*m_intro);
        textStyle(m_introLabel, TextStyle::mono);
        stack->addWidget(m_introLabel);
    }

    auto *prompt = new QHBoxLayout;
    prompt->setSpacing(int(Spacing::s));
    m_mark = new QLabel(QStringLiteral("\u203A"), m_body);
    textStyle(m_mark, TextStyle::mono);
    prompt->addWidget(m_mark, 0, Qt::AlignTop);
    m_field = new Field(this);
    // Moved under the body so that it is hidden along with it; the field still reaches the
    // composer through its own pointer.
    m_field->setParent(m_body);
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setAutoFillBackground(false);
    m_field->viewport()->setAutoFillBackground(false);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next control instead of typing a tab character.
    m_field->setTabChangesFocus(true);
    m_field->setAccessibleName(tr("New session"));
    m_field->setPlaceholderText(tr("What do you want to try?"));
    m_field->setFont(TextStyles::font(TextStyle::mono));
    // fitFieldHeight adds nothing for a document margin, so there must be none.
    m_field->document()->setDocumentMargin(0);
    m_field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    prompt->addWidget(m_field, 1);
    stack->addLayout(prompt);
    stack->addStretch(1);

    auto *hint = new QHBoxLayout;
    hint->setSpacing(int(Spacing::xs));
    m_returnCap = new KeyCap(QStringLiteral("\u21A9"), m_body);
    m_returnText = new QLabel(m_body);
    m_escapeCap = new KeyCap(QStringLiteral("esc"), m_body);
    m_escapeText = new QLabel(m_body);
    textStyle(m_returnText, TextStyle::mono);
    textStyle(m_escapeText, TextStyle::mono);
    hint->addWidget(m_returnCap);
    hint->addWidget(m_returnText);
    hint->addSpacing(int(Spacing::s));
    hint->addWidget(m_escapeCap);
    hint->addWidget(m_escapeText);
    hint->addStretch(1);
    stack->addLayout(hint);

    // Fires for typed text; refresh blocks the signal when it fills the field itself, and then
    // fits the height on its own.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        writeText();
        fitFieldHeight();
    });
    if (library) {
        connect(library, &Library::draftChanged, this, &SessionComposer::scheduleRefresh);
        connect(library, &Library::newIdeaAgentChanged, this, &SessionComposer::scheduleRefresh);
    }
    connect(&TerminalColors::shared(), &TerminalColors::changed, this, &SessionComposer::applyColors);
    connect(&Theme::shared(), &Theme::changed, this, &SessionComposer::applyColors);
    applyColors();
    fitFieldHeight();
    refresh();
}

QPlainTextEdit *SessionComposer::field() const { return m_field; }
QString SessionComposer::returnHint() const { return m_returnText->text(); }
// isHidden tells whether the label itself was hidden. isVisible would also be false while a parent
// is not on screen.
QString SessionComposer::escapeHint() const { return m_escapeText->isHidden() ? QString() : m_escapeText->text(); }
bool SessionComposer::isComposing() const { return m_field->composing(); }

void SessionComposer::scheduleRefresh()
{
    m_refreshSoon.request();
}

void SessionComposer::refresh()
{
    const std::optional<SessionDraft> draft = m_library ? m_library->draft() : std::nullopt;
    // Equal values mean the body is in the wrong state: hidden with a draft, or shown without one.
    // Otherwise there is nothing to switch or repaint.
    if (m_body->isHidden() == draft.has_value()) {
        m_body->setVisible(draft.has_value());
        update();
    }
    if (!draft) {
        // Forgotten with the draft, so the next draft's first counter is just recorded and not
        // taken for a request.
        m_seenFocusRequest.reset();
        return;
    }

    // The model's text comes into the field only when it differs, and never
    // during a composition, which rewriting the field would throw away.
    // m_shownText is what the field holds: comparing with it spares turning
    // the whole document into text again after every keystroke.
    if (!m_field->composing() && m_shownText != draft->text) {
        // Without the blocker, setPlainText would emit textChanged and writeText would run for
        // text that came from the draft.
        const QSignalBlocker blocker(m_field);
        m_field->setPlainText(draft->text);
        m_shownText = draft->text;
        // setPlainText leaves the cursor at the start; typing should go on at the end.
        m_field->moveCursor(QTextCursor::End);
        fitFieldHeight();
    }

    const AgentKind agent = draft->agent.value_or(m_library->newIdeaAgent());
    const bool empty = isBlank(draft->text);
    m_returnText->setText(empty ? tr("opens %1").arg(displayName(agent)) : tr("starts it"));
    // The Esc hint is missing in one case: a blank text where Esc clears. Where Esc cancels it
    // stays, since there is always a draft to cancel.
    const bool showsEscape = !(empty && m_escape == Escape::clears);
    m_escapeCap->setVisible(showsEscape);
    m_escapeText->setVisible(showsEscape);
    m_escapeText->setText(m_escape == Escape::clears ? tr("clears") : tr("cancels"));

    // A first sighting only records the counter: seeing 3 does nothing, and a later 4 takes the
    // focus.
    if (m_seenFocusRequest && *m_seenFocusRequest != draft->focusRequest)
        takeFocus();
    m_seenFocusRequest = draft->focusRequest;
}

void SessionComposer::applyColors()
{
    const AgentTerminal::ThemeColors colors = AgentTerminal::themeColors();
    // The key caps and everything else drawn in the scheme's colours suit the
    // terminal's background, not the desktop's appearance.
    Theme::setScheme(this, isDark(colors.background) ? Theme::Scheme::dark : Theme::Scheme::light);
    if (m_introLabel)
        setForeground(m_introLabel, faded(colors.foreground, 0.45));
    setForeground(m_mark, faded(colors.foreground, 0.6));
    setForeground(m_returnText, faded(colors.foreground, 0.45));
    setForeground(m_escapeText, faded(colors.foreground, 0.45));
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Text, colors.foreground);
    palette.setColor(QPalette::PlaceholderText, faded(colors.foreground, 0.45));
    // Transparent, so the background painted by paintEvent shows through the field.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    m_field->setPalette(palette);
    update();
}

void SessionComposer::fitFieldHeight()
{
    // The wrapped line count of the text (at least one line, also when empty);
    // counting stops at the limit, so a long text costs no more than 8 lines.
    int lines = 0;
    // Adds up the wrapped lines of each paragraph: three of them taking 1, 4 and 1 lines give 6.
    // One not laid out yet may report 0 and counts as 1. A single long paragraph can pass the
    // limit, which is why the sum is clamped afterwards.
    for (QTextBlock block = m_field->document()->begin(); block.isValid() && lines < maximumLines;
         block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, minimumLines, maximumLines);
    if (lines == m_fittedLines && m_field->height() > 1)
        return;
    m_fittedLines = lines;
    // For example, 3 lines at a spacing of 18 with no margins give 56.
    const int height = lines * m_field->fontMetrics().lineSpacing() + m_field->contentsMargins().top() +
                       m_field->contentsMargins().bottom() + 2;
    m_field->setFixedHeight(height);
}

void SessionComposer::writeText()
{
    // Recorded before the checks below, so it matches the field even when the write is dropped,
    // and refresh can later tell that a draft's text differs.
    m_shownText = m_field->toPlainText();
    if (!m_library || !m_library->draft())
        return; // a write without a draft is dropped
    SessionDraft draft = *m_library->draft();
    // Equal text needs no write, which spares a round of signals.
    if (draft.text == m_shownText)
        return;
    draft.text = m_shownText;
    m_library->setDraft(draft);
}

void SessionComposer::takeFocus()
{
    // Dropped first, so that the later setFocus is a real change of focus even if the field
    // already had it.
    m_field->clearFocus();
    QPointer<QPlainTextEdit> field(m_field);
    // A zero timer runs once control is back in the event loop, after the press or show now being
    // handled. The composer as context cancels it if the composer goes first, and the QPointer
    // covers the field.
    QTimer::singleShot(0, this, [field] {
        if (!field)
            return;
        field->setFocus(Qt::OtherFocusReason);
        field->moveCursor(QTextCursor::End);
    });
}

// Passes no text along: writeText has already stored every edit in the draft.
void SessionComposer::submit()
{
    if (m_library && m_library->draft())
        m_library->startDraft();
}

void SessionComposer::escape()
{
    if (!m_library || !m_library->draft())
        return;
    // Dropping the draft also makes the next refresh hide the body.
    if (m_escape == Escape::cancels) {
        m_library->setDraft(std::nullopt);
        return;
    }
    SessionDraft draft = *m_library->draft();
    if (draft.text.isEmpty())
        return;
    // The field is not touched here. m_shownText still holds the old text, so the refresh that
    // follows sees a difference and empties the field. Text made of spaces alone is cleared as
    // well, since the test above is for empty, not blank.
    draft.text.clear();
    m_library->setDraft(draft);
}

void SessionComposer::paintEvent(QPaintEvent *)
{
    // Without a draft nothing is drawn, not even the background.
    if (!m_library || !m_library->draft())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), AgentTerminal::themeColors().background);
}

void SessionComposer::mousePressEvent(QMouseEvent *event)
{
    // Reached by presses the children leave unhandled, such as those in the empty space around the
    // field.
    takeFocus();
    QWidget::mousePressEvent(event);
}

void SessionComposer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // When the window system shows the window again, the focus stays where it was.
    if (!event->spontaneous())
        takeFocus();
}

} // namespace lindric
