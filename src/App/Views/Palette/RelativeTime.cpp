/*
 * Picks one unit by the size of the gap between two moments, turns the gap into a signed whole
 * count of that unit and has ICU phrase it in the locale's language. Negative counts are past,
 * positive ones future.
 */
#include "App/Views/Palette/RelativeTime.h"

#include <unicode/reldatefmt.h>

#include <cmath>

namespace lindric {

QString relativeTime(const QDateTime &when, const QDateTime &now, const QLocale &locale)
{
    const qint64 seconds = when.secsTo(now); // positive: in the past
    const qint64 magnitude = std::llabs(seconds);
    const double sign = seconds >= 0 ? -1 : 1;
    double offset = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    // Days count calendar days where the user is, so that last evening is "yesterday".
    const qint64 days = now.toLocalTime().date().toJulianDay() - when.toLocalTime().date().toJulianDay();
    if (magnitude < 60) {
        offset = 0; // "now"
    } else if (magnitude < 3600) {
        // Integer division drops the remainder: 150 seconds ago gives 150 / 60 = 2, so -2 minutes.
        offset = sign * double(magnitude / 60);
        unit = UDAT_REL_UNIT_MINUTE;
    } else if (magnitude < 86400 || days == 0) {
        offset = sign * double(magnitude / 3600);
        unit = UDAT_REL_UNIT_HOUR;
    } else if (std::llabs(days) < 7) {
        offset = -double(days);
        unit = UDAT_REL_UNIT_DAY;
    } else if (std::llabs(days) < 30) {
        // days is positive for the past, the opposite of ICU's sign, hence the minus: 10 days ago
        // gives 10 / 7 = 1, so -1 week.
        offset = -double(days / 7);
        unit = UDAT_REL_UNIT_WEEK;
    } else if (std::llabs(days) < 365) {
        offset = -double(days / 30);
        unit = UDAT_REL_UNIT_MONTH;
    } else {
        offset = -double(days / 365);
        unit = UDAT_REL_UNIT_YEAR;
    }

    UErrorCode status = U_ZERO_ERROR;
    // The C locale is English text; ICU's root locale would give bare symbols.
    const QString name = locale.language() == QLocale::C ? QStringLiteral("en") : locale.name();
    const icu::Locale icuLocale(name.toUtf8().constData());
    icu::RelativeDateTimeFormatter formatter(icuLocale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE,
                                             status);
    icu::UnicodeString text;
    if (U_SUCCESS(status))
        formatter.format(offset, unit, text, status);
    // status holds a failure from either the constructor or format().
    if (U_FAILURE(status))
        return locale.toString(when.toLocalTime(), QLocale::ShortFormat);
    // Both sides are UTF-16, and QString copies the units, so the result outlives text.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace lindric
