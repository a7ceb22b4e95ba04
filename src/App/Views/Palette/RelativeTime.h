#pragma once
// A moment as a phrase relative to now in the user's language, with the named
// forms the language has ("yesterday", "now") and units written out in full
// ("3 hours ago"), as ICU's relative date formatter makes them.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace lindric {

QString relativeTime(const QDateTime &when, const QDateTime &now, const QLocale &locale = QLocale());

} // namespace lindric
