#include "App/Views/Palette/GoToPaletteRows.h"

#include "App/Views/Palette/RelativeTime.h"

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
        r.title = session->idea.title;
        r.detail = session->project->kind == ProjectKind::quick
            ? displayName(session->idea.agent)
            : session->project->name + QStringLiteral(" · ") + displayName(session->idea.agent);
    } else if (const auto *project = std::get_if<Item::ProjectRow>(&item.value)) {
        r.icon = Row::Icon::glyph;
        r.glyph = glyphKind(project->project->kind);
        r.hue = fromRaw<ProjectHue>(project->project->hue).value_or(ProjectHue::blue);
        r.title = project->project->name;
        r.detail = tr("Project");
        r.detailIsOneLine = false;
    } else if (const auto *closed = std::get_if<Item::Closed>(&item.value)) {
        r.icon = Row::Icon::symbol;
        r.symbol = QStringLiteral("arrow.uturn.backward");
        r.title = closed->closed.idea.title;
        const QString when = relativeTime(closed->closed.closedAt, now);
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
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void GoToPaletteRows::setHighlighted(int index)
{
    if (index == m_highlighted)
        return;
    const int old = m_highlighted;
    m_highlighted = index;
    for (int i : {old, index})
        if (i >= 0 && i < rowCount())
            emit dataChanged(this->index(i), this->index(i), {HighlightedRole});
}

int GoToPaletteRows::rowCount(const QModelIndex &parent) const
{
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
    case Qt::AccessibleTextRole: return r.title + u' ' + r.detail;
    case RowRole: return QVariant::fromValue(r);
    case HighlightedRole: return index.row() == m_highlighted;
    default: return {};
    }
}

} // namespace lindric
