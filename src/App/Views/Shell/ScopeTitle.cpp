/*
 * Draws a title and an optional summary under it from text laid out in advance. A setter with new
 * text hands its line to changed(), which measures it, elides it to the present width and tells
 * the parent layout only when the size hint differs. A resize elides both lines again from their
 * stored widths, and painting just positions and draws the results.
 */
#include "App/Views/Shell/ScopeTitle.h"

#include "LindricDesign/Tokens/Palette.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace lindric {

namespace {
constexpr int maximumTextWidth = 360;
}

ScopeTitle::ScopeTitle(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Colours are looked up while painting, so a repaint is enough to pick up new ones.
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
    m_hint = hintFor();
}

void ScopeTitle::setTitle(const QString &title)
{
    if (title == m_title.text)
        return;
    m_title.text = title;
    changed(m_title, TextStyles::font(TextStyle::bodyStrong));
}

void ScopeTitle::setSummary(const QString &summary)
{
    if (summary == m_summary.text)
        return;
    m_summary.text = summary;
    changed(m_summary, TextStyles::font(TextStyle::detail));
}

void ScopeTitle::changed(Line &line, const QFont &font)
{
    // Assistive tools get both lines as one name, or the title alone when there is no summary.
    setAccessibleName(m_summary.text.isEmpty() ? m_title.text : m_title.text + QStringLiteral(", ") + m_summary.text);
    line.width = QFontMetricsF(font).horizontalAdvance(line.text);
    layOut(line, font);
    const QSize hint = hintFor();
    // updateGeometry makes the parent lay out again, so it is kept for real changes: a line going
    // from 120 to 150 wide leaves the hint at 160.
    if (hint != m_hint) {
        m_hint = hint;
        updateGeometry();
    }
    update();
}

QSize ScopeTitle::sizeHint() const
{
    return m_hint;
}

void ScopeTitle::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOut(m_title, TextStyles::font(TextStyle::bodyStrong));
    layOut(m_summary, TextStyles::font(TextStyle::detail));
}

void ScopeTitle::layOut(Line &line, const QFont &font)
{
    // Eliding shapes the text again: only a line that does not fit needs it.
    line.laidOut.setText(line.width <= width() ? line.text
                                               : QFontMetricsF(font).elidedText(line.text, Qt::ElideRight, width()));
    // Without this, text that looks like markup would be drawn as rich text.
    line.laidOut.setTextFormat(Qt::PlainText);
    // The font and transform must match those in paintEvent, or the painter has to lay the text
    // out again.
    line.laidOut.prepare(QTransform(), font);
}

QSize ScopeTitle::hintFor() const
{
    const QFontMetricsF title(TextStyles::font(TextStyle::bodyStrong));
    const QFontMetricsF detail(TextStyles::font(TextStyle::detail));
    // Clamped to 160 through 360 and rounded up: lines of 120 and 90 give 160, a widest line of
    // 250.3 gives 251, and one of 500 gives 360.
    const double width = std::max({m_title.width, m_summary.width, double(minimumTextWidth)});
    return {int(std::ceil(std::min(width, double(maximumTextWidth)))),
            int(std::ceil(title.height() + detail.height()))};
}

QSize ScopeTitle::minimumSizeHint() const
{
    // Half the usual minimum, 80, lets a tight header squeeze the widget; the text is then elided.
    return {minimumTextWidth / 2, sizeHint().height()};
}

void ScopeTitle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const Look look = Theme::look(this);
    // With heights of 18 and 14 in a widget 40 high, the title starts at 4 and the summary at 22;
    // a title alone starts at 11.
    const QFontMetricsF title(TextStyles::font(TextStyle::bodyStrong));
    const QFontMetricsF detail(TextStyles::font(TextStyle::detail));
    // Without a count the title sits in the middle.
    const double titleTop = m_summary.text.isEmpty() ? (height() - title.height()) / 2
                                                     : (height() - title.height() - detail.height()) / 2;
    painter.setFont(TextStyles::font(TextStyle::bodyStrong));
    painter.setPen(Palette::semantic(SemanticColor::label, look));
    painter.drawStaticText(QPointF(0, titleTop), m_title.laidOut);
    if (m_summary.text.isEmpty())
        return;
    painter.setFont(TextStyles::font(TextStyle::detail));
    painter.setPen(Palette::semantic(SemanticColor::secondaryLabel, look));
    painter.drawStaticText(QPointF(0, titleTop + title.height()), m_summary.laidOut);
}

} // namespace lindric
