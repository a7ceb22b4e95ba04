/*
 * Turns the bytes of an update feed into a version and a URL, and puts version texts in order.
 * fromJson() stops at the first problem and returns it as a DecodingError. isVersion() splits both
 * texts with parts() and compares them number by number. The version is stored as text, without a
 * check that it is numeric.
 */
#include "LindricCore/UpdateFeed.h"

#include "LindricCore/JsonReading.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace lindric {

std::expected<UpdateFeed, DecodingError> UpdateFeed::fromJson(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(DecodingError{
            {}, QStringLiteral("The update feed isn't valid JSON (%1 at byte %2).")
                    .arg(parseError.errorString()).arg(parseError.offset)});
    if (!document.isObject())
        return std::unexpected(DecodingError{{}, QStringLiteral("The update feed doesn't hold a JSON object.")});
    const QJsonObject o = document.object();
    LINDRIC_TRY(version, json::string(o, QStringLiteral("version"), {}));
    LINDRIC_TRY(urlText, json::string(o, QStringLiteral("url"), {}));
    // StrictMode rejects malformed text, where the default mode would try to repair it.
    const QUrl url(urlText, QUrl::StrictMode);
    if (urlText.isEmpty() || !url.isValid())
        return std::unexpected(json::invalid(QStringLiteral("url"),
                                             QStringLiteral("is not a URL (“%1”)").arg(urlText)));
    return UpdateFeed{version, url};
}

namespace {

std::vector<qint64> parts(const QString &version)
{
    std::vector<qint64> numbers;
    // Skipping empty parts makes "1..2" the same as "1.2".
    for (const QStringView part : QStringView(version).split(u'.', Qt::SkipEmptyParts)) {
        // Digits, optionally after one sign; anything else (or out of range) is 0.
        QStringView digits = part;
        if (digits.startsWith(u'+') || digits.startsWith(u'-'))
            digits = digits.mid(1);
        const bool decimal = !digits.isEmpty()
            && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        bool ok = false;
        // The whole part is converted, not just its digits, so "-3" stays negative. "2-beta" fails
        // the digit test and gives 0, as does a number too large for qint64, which leaves ok
        // false.
        const qint64 n = decimal ? part.toLongLong(&ok, 10) : 0;
        numbers.push_back(ok ? n : 0);
    }
    return numbers;
}

} // namespace

bool UpdateFeed::isVersion(const QString &a, const QString &b)
{
    const std::vector<qint64> x = parts(a);
    const std::vector<qint64> y = parts(b);
    const size_t n = std::max(x.size(), y.size());
    // The first differing pair decides: "1.10" is newer than "1.9" because 10 > 9. Missing parts
    // count as 0, so "1.2" and "1.2.0" are equal and neither is newer.
    for (size_t i = 0; i < n; ++i) {
        const qint64 p = i < x.size() ? x[i] : 0;
        const qint64 q = i < y.size() ? y[i] : 0;
        if (p != q)
            return p > q;
    }
    return false;
}

} // namespace lindric
