#pragma once
// Endpoints under a configured base URL ("https://host/updates" + "latest.json").

#include <QString>
#include <QUrl>

namespace lindric {

// `base` with `relative` appended to its path, after a slash unless the path
// already ends in one.
inline QUrl appendingPath(QUrl base, const QString &relative)
{
    QString path = base.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    base.setPath(path + relative);
    return base;
}

} // namespace lindric
