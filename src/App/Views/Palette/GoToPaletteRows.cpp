/*
 * Turns palette items into display rows and brings the list model from one result to the next.
 * Each Row holds its own texts and enum values, so views read nothing from the Library while
 * painting. An update works in three phases that build on each other: remove rows that went, put
 * the rest in order while inserting new ones, then overwrite changed contents. The highlight is a
 * position and not an identity, so it stays at its index when other rows move under it.
 */
#include "App/Views/Palette/GoToPaletteRows.h"

#include "App/Views/Palette/RelativeTime.h"

#include <QHash>
#include <QSet>

namespace lindric {

GoToPaletteRows::GoToPaletteRows(QObject *parent) : QAbstractListModel(parent) {}

GoToPaletteRows::Row GoToPaletteRows::row(const GoToPalette::Item &item, IdeaStatus status, const QDateTime &now)
{
    using Item = GoToPalette::Item;
    Row r;
    r.id = item.id();
    if (const auto *session = std::get_if<Item::Session>(&item.value)) {
        r.icon = Row::Icon::status;
        r.status = toStatus(status);
        r.title = session->idea->title;
        // A quick project's name is left out, so such a row shows the agent alone.
        r.detail = session->project->kind == ProjectKind::quick
            ? displayName(session->idea->agent)
            : session->project->name + QStringLiteral(" · ") + displayName(session->idea->agent);
    } else if (const auto *project = std::get_if<Item::ProjectRow>(&item.value)) {
        r.icon = Row::Icon::glyph;
        r.glyph = glyphKind(project->project->kind);
        // A stored hue that does not convert to a known one falls back to blue.
        r.hue = fromRaw<ProjectHue>(project->project->hue).value_or(ProjectHue::blue);
        r.title = project->project->name;
        r.detail = tr("Project");
        r.detailIsOneLine = false;
    } else if (const auto *closed = std::get_if<Item::Closed>(&item.value)) {
        r.icon = Row::Icon::symbol;
        r.symbol = QStringLiteral("arrow.uturn.backward");
        r.title = closed->closed->idea.title;
        const QString when = relativeTime(closed->closed->closedAt, now);
        // Both arguments go into one arg call, which replaces them in a single pass. A project
        // name that itself contains "%2" is therefore left as it is.
        r.detail = closed->project->kind == ProjectKind::quick ? tr("Closed %1").arg(when)
                                                               : tr("%1 · closed %2").arg(closed->project->name, when);
    } else if (const auto *conversation = std::get_if<Item::Conversation>(&item.value)) {
        const ClaudeConversation &c = conversation->conversation;
        r.icon = Row::Icon::symbol;
        r.symbol = QStringLiteral("terminal");
        r.title = c.title;
        const QString folder = GoToPalette::shortFolder(c.folder);
        r.detail = c.isRunningElsewhere ? tr("%1 · open in another terminal").arg(folder)
                                        : tr("%1 · %2").arg(folder, relativeTime(c.lastUsed, now));
        r.detailElidesInTheMiddle = true;
    }
    return r;
}

void GoToPaletteRows::setRows(std::vector<Row> rows)
{
    // Refreshes often produce the same list; returning here spares the views any signal.
    if (rows == m_rows)
        return;
    // Rows are announced one change at a time, so that views keep their
    // current row and scroll position. A wholesale change (a new query) is
    // cheaper as a reset; so are lists whose identities repeat.
    QHash<QString, qsizetype> wanted;
    wanted.reserve(qsizetype(rows.size()));
    for (qsizetype i = 0; i < qsizetype(rows.size()); ++i)
        wanted.insert(rows[size_t(i)].id, i);
    QSet<QString> current;
    current.reserve(qsizetype(m_rows.size()));
    for (const Row &row : m_rows)
        current.insert(row.id);
    qsizetype kept = 0;
    for (const Row &row : rows)
        kept += current.contains(row.id) ? 1 : 0;
    // A repeated id makes a set smaller than its list: a, b, a gives 2 ids for 3 rows. The steps
    // below find rows by id and could not tell such twins apart.
    const bool unique = wanted.size() == qsizetype(rows.size()) && current.size() == qsizetype(m_rows.size());
    // Counts ids without a current row: 64 of them are still announced one by one, 65 cause a
    // reset.
    const qsizetype added = qsizetype(rows.size()) - kept;
    const auto reset = [&] {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    };
    if (!unique || added > maxAnnouncedChanges) {
        reset();
        return;
    }

    // Rows that went, each run of them at once, from the end.
    for (qsizetype last = qsizetype(m_rows.size()) - 1; last >= 0;) {
        if (wanted.contains(m_rows[size_t(last)].id)) {
            --last;
            continue;
        }
        // With rows a b c d e of which a and e stay, last stops at 3 and first walks back to 1, so
        // b to d go in one removal. Working from the end keeps the lower indexes valid.
        qsizetype first = last;
        while (first > 0 && !wanted.contains(m_rows[size_t(first - 1)].id))
            --first;
        beginRemoveRows({}, int(first), int(last));
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }

    // Then, in the new order, each row is moved up to its place or inserted.
    int moves = 0;
    // Rows before this index already match the new order. From a b c to c a d b, c moves from 2 to
    // 0, a is in place, d is inserted at 2 and b is then in place. As the unwanted rows are gone,
    // both lists have the same length afterwards.
    for (qsizetype at = 0; at < qsizetype(rows.size()); ++at) {
        Row &row = rows[size_t(at)];
        if (at < qsizetype(m_rows.size()) && m_rows[size_t(at)].id == row.id)
            continue;
        qsizetype from = at + 1;
        while (from < qsizetype(m_rows.size()) && m_rows[size_t(from)].id != row.id)
            ++from;
        if (from < qsizetype(m_rows.size())) {
            // Rows are moved upwards, so one row sinking from first to last in a list of 200 would
            // take 199 moves. The 65th gives up and resets, which is valid here because the
            // earlier changes were announced completely.
            if (++moves > maxAnnouncedChanges) {
                reset();
                return;
            }
            // Qt counts the destination before the row is taken out. As the row moves up, that
            // number is also its final index.
            beginMoveRows({}, int(from), int(from), {}, int(at));
            Row moved = std::move(m_rows[size_t(from)]);
            m_rows.erase(m_rows.begin() + from);
            m_rows.insert(m_rows.begin() + at, std::move(moved));
            endMoveRows();
        } else {
            beginInsertRows({}, int(at), int(at));
            // Copied, not moved: the comparison below and a later reset still need the row in the
            // new list.
            m_rows.insert(m_rows.begin() + at, row);
            endInsertRows();
        }
    }

    // What changed in rows that stayed, each run of them at once. The
    // highlighted index may now hold another row: it is repainted too.
    for (qsizetype first = 0; first < qsizetype(rows.size());) {
        if (m_rows[size_t(first)] == rows[size_t(first)] && first != m_highlighted) {
            ++first;
            continue;
        }
        qsizetype last = first;
        while (last + 1 < qsizetype(rows.size()) && !(m_rows[size_t(last + 1)] == rows[size_t(last + 1)]))
            ++last;
        // Moving out is fine now, since the new list is not read again at these indexes.
        for (qsizetype i = first; i <= last; ++i)
            m_rows[size_t(i)] = std::move(rows[size_t(i)]);
        emit dataChanged(index(int(first)), index(int(last)));
        first = last + 1;
    }
}

void GoToPaletteRows::setHighlighted(int index)
{
    if (index == m_highlighted)
        return;
    const int old = m_highlighted;
    m_highlighted = index;
    // The old row is announced as well, or it would stay painted as highlighted.
    for (int i : {old, index})
        if (i >= 0 && i < rowCount())
            emit dataChanged(this->index(i), this->index(i), {HighlightedRole});
}

int GoToPaletteRows::rowCount(const QModelIndex &parent) const
{
    // A flat list: a row has no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant GoToPaletteRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row &r = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return r.title;
    case Qt::ToolTipRole: return r.title;
    // Screen readers get the detail too, which the display text leaves out.
    case Qt::AccessibleTextRole: return r.title + u' ' + r.detail;
    case RowRole: return QVariant::fromValue(r);
    case HighlightedRole: return index.row() == m_highlighted;
    default: return {};
    }
}

} // namespace lindric
