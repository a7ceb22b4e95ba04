/*
 * Shows the state of a FolderOpener and hands the user's actions back to it. Clicks, typing,
 * Return and Escape call the opener; its text, phase and problem signals request a refresh, and
 * refresh() sets the controls from the opener's current values. The input handlers therefore leave
 * the status line and the microphone alone. Once the opener is gone these paths do nothing and the
 * card keeps its last look.
 */
#include "App/Views/Shell/FolderOpenerCard.h"

#include "App/Model/Navigation/FolderOpener.h"
#include "LindricDesign/Components/GlassSurface.h"
#include "LindricDesign/Components/KeyCap.h"
#include "LindricDesign/Components/Pulse.h"
#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace lindric {

namespace {

constexpr int padding = 12;
constexpr double cornerRadius = 16;
constexpr double micFont = 14;

// The microphone: its symbol alone, in the accent colour while listening and
// the secondary colour otherwise.
class MicButton : public QAbstractButton {
public:
    explicit MicButton(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        // Reachable with Tab, but a click leaves the focus in the text field.
        setFocusPolicy(Qt::TabFocus);
        connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

    void setListening(bool listening)
    {
        m_listening = listening;
        update();
    }
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = m_listening ? Theme::color(this, SemanticColor::accent)
                                         : Theme::color(this, SemanticColor::secondaryLabel);
        Symbols::paint(painter, QRectF(rect()), m_listening ? QStringLiteral("mic.fill") : QStringLiteral("mic"),
                       isDown() ? color.darker(130) : color, micFont);
    }

private:
    bool m_listening = false;
};

// A small spinning arc: work under way with no known end.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(12, 12);
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // 30 degrees every 50 ms makes 12 steps, so one turn takes 600 ms.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the arc is shown, so a hidden spinner costs no wake-ups.
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::color(this, SemanticColor::secondaryLabel), 1.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles in sixteenths of a degree, counter-clockwise, so the minus makes the
        // arc turn clockwise. It spans 270 degrees, leaving a quarter open, and the inset keeps
        // the round-capped stroke inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

QLabel *detailLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Problems and agent names come from elsewhere and must show literally, even if they contain
    // markup.
    label->setTextFormat(Qt::PlainText);
    textStyle(label, TextStyle::detail);
    return label;
}

} // namespace

FolderOpenerCard::FolderOpenerCard(FolderOpener *opener, QWidget *parent) : QWidget(parent), m_opener(opener)
{
    // Leaves the corners outside the rounded shape in paintEvent see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // The card keeps the focus while its field is disabled, so Escape reaches it.
    setFocusPolicy(Qt::StrongFocus);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(8);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_mic = new MicButton(this);
    row->addWidget(m_mic);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(tr("Say or type a folder"));
    m_field->setFrame(false);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette clear = m_field->palette();
    // The field's own background would otherwise cover the card's glass.
    clear.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(clear);
    row->addWidget(m_field, 1);
    stack->addLayout(row);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_spinner = new Spinner(this);
    statusRow->addWidget(m_spinner, 0, Qt::AlignTop);
    m_status = detailLabel(QString(), this);
    m_status->setWordWrap(true);
    statusRow->addWidget(m_status, 1);
    m_keyHints = new QWidget(this);
    auto *hints = new QHBoxLayout(m_keyHints);
    hints->setContentsMargins(0, 0, 0, 0);
    hints->setSpacing(4);
    hints->addWidget(new KeyCap(QStringLiteral("↩"), m_keyHints));
    hints->addWidget(detailLabel(tr("opens it"), m_keyHints));
    hints->addSpacing(8);
    hints->addWidget(new KeyCap(QStringLiteral("esc"), m_keyHints));
    hints->addWidget(detailLabel(tr("cancels"), m_keyHints));
    hints->addStretch(1);
    statusRow->addWidget(m_keyHints, 1);
    stack->addLayout(statusRow);

    connect(m_mic, &QAbstractButton::clicked, this, [this] {
        if (!m_opener)
            return;
        // Decided by the opener's own phase; the flag in MicButton is only for painting.
        if (m_opener->phase().kind == FolderOpener::Phase::Kind::listening)
            m_opener->stopListening();
        else {
            auto listening = m_opener->listen();
        }
    });
    // textEdited fires for the user's edits only. With textChanged, the setText in refresh() would
    // come back as typing and stop the listening that produced the words.
    connect(m_field, &QLineEdit::textEdited, this, &FolderOpenerCard::edited);
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (m_opener)
            m_opener->submit();
    });
    if (opener) {
        // One loop can serve the three signals because their pointers have the same type.
        for (auto signal : {&FolderOpener::textChanged, &FolderOpener::phaseChanged, &FolderOpener::problemChanged})
            connect(opener, signal, this, [this] { m_refreshSoon.request(); });
    }
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
    refresh();
}

void FolderOpenerCard::edited(const QString &text)
{
    if (!m_opener)
        return;
    // Any edit ends listening, and what is typed replaces what was heard.
    m_opener->stopListening();
    m_opener->setText(text);
}

QString FolderOpenerCard::statusText() const
{
    // isHidden tells what refresh() chose for the label even when the card itself is not on
    // screen, where isVisible would be false. The hidden label keeps its old sentence, so that
    // must not be returned.
    return m_status->isHidden() ? QString() : m_status->text();
}

bool FolderOpenerCard::showsSpinner() const
{
    return !m_spinner->isHidden();
}

bool FolderOpenerCard::showsKeyHints() const
{
    return !m_keyHints->isHidden();
}

void FolderOpenerCard::refresh()
{
    if (!m_opener)
        return;
    const FolderOpener::Phase phase = m_opener->phase();
    const bool listening = phase.kind == FolderOpener::Phase::Kind::listening;
    const bool asking = phase.kind == FolderOpener::Phase::Kind::asking;

    // The constructor always puts a MicButton here; the member has the base type because the class
    // is local to this file.
    static_cast<MicButton *>(m_mic)->setListening(listening);
    m_mic->setAccessibleName(listening ? tr("Stop Listening") : tr("Listen"));
    m_mic->setToolTip(listening ? tr("Stop listening") : tr("Listen again"));
    pulse(m_mic, listening);

    // setText moves the cursor to the end and clears the undo history, so it is skipped when the
    // text already matches. Otherwise each refresh would disturb someone typing in the middle.
    if (m_field->text() != m_opener->text())
        m_field->setText(m_opener->text());
    // This has to come before the field is disabled, since a disabled widget loses the focus and
    // Escape would no longer reach the card. Focus held elsewhere is left alone.
    if (asking && m_field->hasFocus())
        setFocus(Qt::OtherFocusReason);
    m_field->setEnabled(!asking);

    const std::optional<QString> problem = m_opener->problem();
    m_spinner->setVisible(asking);
    // Exact opposite of the condition for m_status, so one of the two fills the row at any time.
    m_keyHints->setVisible(!listening && !asking && !problem);
    m_status->setVisible(listening || asking || problem);
    // Listening wins over asking, and asking over a problem, so a problem set during either stays
    // unseen until that phase ends.
    if (listening)
        m_status->setText(tr("Listening. Pause when you're done."));
    else if (asking)
        m_status->setText(tr("Asking %1 which folder…").arg(phase.agent));
    else if (problem)
        m_status->setText(*problem);
}

void FolderOpenerCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_opener) {
        // Accepted before cancel(), because cancelling leads to the card's removal; nothing of the
        // card is touched afterwards.
        event->accept();
        m_opener->cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FolderOpenerCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Once the card is on screen its field takes the focus.
    QTimer::singleShot(0, this, [this] {
        // Runs from the event loop after showEvent has returned, and is dropped if the card is
        // deleted first. A disabled field cannot take the focus, so the card takes it instead.
        if (m_field->isEnabled())
            m_field->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    });
}

void FolderOpenerCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel in on each side: a card 100 wide gets a shape from 0.5 to 99.5.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    GlassSurface::paint(painter, shape, GlassSurface::Kind::regular, Theme::look(this));
}

} // namespace lindric
