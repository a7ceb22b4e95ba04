#pragma once

#include <QAbstractButton>

namespace lindric {

// A push button in one of the interface's styles: glass (a glass capsule),
// prominent glass (a capsule filled with the accent colour), borderless (text
// and symbol only, in the accent colour) or plain (no decoration at all).
class GlassButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { glass, prominentGlass, borderless, plain };
    enum class ControlSize { regular, large };

    GlassButton(const QString &text, Style style, QWidget *parent = nullptr);

    Style style() const { return m_style; }
    void setStyle(Style style);
    ControlSize controlSize() const { return m_size; }
    void setControlSize(ControlSize size);
    // A symbol drawn before the text (or alone, when the text is empty or iconOnly is set).
    void setSymbol(const QString &name);
    QString symbol() const { return m_symbol; }
    void setIconOnly(bool iconOnly);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    double height_() const;
    double padding() const;

    Style m_style;
    ControlSize m_size = ControlSize::regular;
    QString m_symbol;
    bool m_iconOnly = false;
    bool m_hovered = false;
};

} // namespace lindric
