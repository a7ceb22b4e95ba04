#pragma once
// The clear layer the go-to palette floats on: it covers the widget it is put
// in (the window's content), keeps the palette centred 64 points below its top
// and closes the palette (Library::isShowingGoTo false) when the user clicks
// anywhere outside it. Main thread; the root view makes one while the palette
// shows and drops it when it closes.

#include <QPointer>
#include <QWidget>

namespace lindric {

class GoToPaletteView;
class Library;

class GoToPaletteOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int topOffset = 64;

    GoToPaletteOverlay(Library *library, QWidget *content);

    GoToPaletteView *palette() const { return m_palette; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void place();

    QPointer<Library> m_library;
    GoToPaletteView *m_palette = nullptr;
};

} // namespace lindric
