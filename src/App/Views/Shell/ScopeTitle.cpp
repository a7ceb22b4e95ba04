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
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
    m_hint = hintFor();
}

void ScopeTitle::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    changed();
}

void ScopeTitle::setSummary(const QString &summary)
{
    if (summary == m_summary)
        return;
    m_summary = summary;
    changed();
}

void ScopeTitle::changed()
{
    setAccessibleName(m_summary.isEmpty() ? m_title : m_title + QStringLiteral(", ") + m_summary);
    const QSize hint = hintFor();
    layOut();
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
    layOut();
}

void ScopeTitle::layOut()
{
    const QFont titleFont = TextStyles::font(TextStyle::bodyStrong);
    const QFont detailFont = TextStyles::font(TextStyle::detail);
    m_titleText.setText(QFontMetricsF(titleFont).elidedText(m_title, Qt::ElideRight, width()));
    m_titleText.setTextFormat(Qt::PlainText);
    m_titleText.prepare(QTransform(), titleFont);
    m_summaryText.setText(QFontMetricsF(detailFont).elidedText(m_summary, Qt::ElideRight, width()));
    m_summaryText.setTextFormat(Qt::PlainText);
    m_summaryText.prepare(QTransform(), detailFont);
}

QSize ScopeTitle::hintFor() const
{
    const QFontMetricsF title(TextStyles::font(TextStyle::bodyStrong));
    const QFontMetricsF detail(TextStyles::font(TextStyle::detail));
    const double width = std::max({title.horizontalAdvance(m_title), detail.horizontalAdvance(m_summary),
                                   double(minimumTextWidth)});
    return {int(std::ceil(std::min(width, double(maximumTextWidth)))),
            int(std::ceil(title.height() + detail.height()))};
}

QSize ScopeTitle::minimumSizeHint() const
{
    return {minimumTextWidth / 2, sizeHint().height()};
}

void ScopeTitle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const Look look = Theme::look(this);
    const QFont titleFont = TextStyles::font(TextStyle::bodyStrong);
    const QFont detailFont = TextStyles::font(TextStyle::detail);
    const QFontMetricsF title(titleFont);
    const QFontMetricsF detail(detailFont);
    // Without a count the title sits in the middle.
    const double titleTop = m_summary.isEmpty() ? (height() - title.height()) / 2 : (height() - title.height() - detail.height()) / 2;
    painter.setFont(titleFont);
    painter.setPen(Palette::semantic(SemanticColor::label, look));
    painter.drawStaticText(QPointF(0, titleTop), m_titleText);
    if (m_summary.isEmpty())
        return;
    painter.setFont(detailFont);
    painter.setPen(Palette::semantic(SemanticColor::secondaryLabel, look));
    painter.drawStaticText(QPointF(0, titleTop + title.height()), m_summaryText);
}

} // namespace lindric
