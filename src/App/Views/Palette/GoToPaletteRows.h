#pragma once
// The go-to palette's rows as a list model: what each row shows (icon, title,
// detail) for a GoToPalette::Item, and which row is highlighted. Main thread;
// owned by the palette view.

#include "App/Model/Navigation/GoToPalette.h"
#include "LindricDesign/Components/GlyphKind.h"
#include "LindricDesign/Tokens/Status.h"

#include <QAbstractListModel>
#include <QDateTime>

#include <vector>

namespace lindric {

class GoToPaletteRows : public QAbstractListModel {
    Q_OBJECT
public:
    // What one row shows.
    struct Row {
        enum class Icon { status, glyph, symbol };

        QString id;
        Icon icon = Icon::status;
        Status status = Status::idle;         // for a session
        GlyphKind glyph = GlyphKind::folder;  // for a project
        ProjectHue hue = ProjectHue::blue;
        QString symbol;                       // for a closed idea or a conversation
        QString title;
        QString detail;
        bool detailElidesInTheMiddle = false; // a conversation's folder
        bool detailIsOneLine = true;

        bool operator==(const Row &) const = default;
    };

    enum Roles { RowRole = Qt::UserRole + 1, HighlightedRole };

    explicit GoToPaletteRows(QObject *parent = nullptr);

    // The row of an item; `status` is the live session's (idle without one).
    static Row row(const GoToPalette::Item &item, IdeaStatus status, const QDateTime &now);

    // Takes the new rows, announcing removed, moved, inserted and changed rows
    // (matched by id) rather than resetting, unless more than
    // maxAnnouncedChanges rows are new or move.
    void setRows(std::vector<Row> rows);
    static constexpr int maxAnnouncedChanges = 64;
    const std::vector<Row> &rows() const { return m_rows; }
    // The highlighted index; past the end, no row is highlighted.
    void setHighlighted(int index);
    int highlighted() const { return m_highlighted; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::vector<Row> m_rows;
    int m_highlighted = 0;
};

} // namespace lindric

Q_DECLARE_METATYPE(lindric::GoToPaletteRows::Row)
