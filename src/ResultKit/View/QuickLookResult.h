#pragma once

#include <QUrl>
#include <QWidget>

#include <optional>

class QStackedLayout;

namespace lindric {

// Shows a file as well as it can be drawn here: images, SVG, PDF and 3D
// content; anything else (presentations, USD, unknown files) as a card with
// the file's icon, name and size and a button that opens it in the desktop's
// own application. One widget stays while the result is a preview; a new file
// or revision refreshes it in place.
class QuickLookResult : public QWidget {
    Q_OBJECT
public:
    explicit QuickLookResult(QWidget* parent = nullptr);

    struct Item {
        QUrl url;
        int revision = 0;
        bool operator==(const Item&) const = default;
    };

    // Shows `item` unless it is already shown.
    void show(const Item& item);
    std::optional<Item> shown() const { return m_shown; }
    // How many times the shown item was replaced (for tests and diagnostics).
    int refreshCount() const { return m_refreshes; }
    QWidget* page() const { return m_page; }

signals:
    // The item's page is drawn (asynchronous parts included).
    void ready();

private:
    void setPage(QWidget* page);
    QWidget* makeCard(const QString& path);
    QWidget* makeImage(const QString& path);
    QWidget* makePdf(const QString& path);
    QWidget* makeSvg(const QString& path);
    QWidget* makeModel(const QString& path);

    std::optional<Item> m_shown;
    int m_refreshes = 0;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_page = nullptr;
};

} // namespace lindric
