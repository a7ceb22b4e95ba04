/*
 * Reads single JSON members strictly and reports failures by their full place in the document.
 * Required readers check presence first, then the type, then the form of the value; the optional
 * ones return an empty optional for a missing or null member but still fail on a wrong value. The
 * UUID and date readers build on string(), and LINDRIC_TRY hands the first error straight to the
 * caller. The path argument names the enclosing object, and member() adds the key to it.
 */
#include "LindricCore/JsonReading.h"

#include <QRegularExpression>

#include <cmath>

namespace lindric::json {

QString member(const QString &path, const QString &key)
{
    return path.isEmpty() ? key : path + u'.' + key;
}

QString element(const QString &path, qsizetype index)
{
    return path + u'[' + QString::number(index) + u']';
}

bool has(const QJsonObject &object, const QString &key)
{
    // value() gives Undefined for an absent key. Null is treated alike, so a required member set
    // to null is reported as missing.
    const QJsonValue v = object.value(key);
    return !v.isUndefined() && !v.isNull();
}

namespace {

QString typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a Boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    // Leaves the switch for the text after it, which completes the sentence "… but is missing."
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("missing");
}

Read<QJsonValue> present(const QJsonObject &object, const QString &key, const QString &path)
{
    if (!has(object, key))
        return std::unexpected(missing(member(path, key)));
    return object.value(key);
}

} // namespace

DecodingError wrongType(const QString &path, const QString &expected, const QJsonValue &found)
{
    // An empty path means the document's root, which has no field name to show.
    if (path.isEmpty())
        return {path, QStringLiteral("The value should be %1 but is %2.").arg(expected, typeName(found))};
    // A numeric hue in the first project reads "The field projects[0].hue should be a string but
    // is a number." Passing the three texts in one arg() call keeps a "%1" inside a key from being
    // replaced in turn.
    return {path, QStringLiteral("The field %1 should be %2 but is %3.").arg(path, expected, typeName(found))};
}

DecodingError missing(const QString &path)
{
    return {path, QStringLiteral("The field %1 is missing.").arg(path)};
}

DecodingError invalid(const QString &path, const QString &why)
{
    // `why` must be a predicate without its full stop, such as "is not a UUID", because the
    // sentence is completed here.
    return {path, QStringLiteral("The field %1 %2.").arg(path, why)};
}

Read<QJsonObject> object(const QJsonValue &value, const QString &path)
{
    if (!value.isObject())
        return std::unexpected(wrongType(path, QStringLiteral("an object"), value));
    return value.toObject();
}

Read<QJsonArray> array(const QJsonObject &object, const QString &key, const QString &path)
{
    LINDRIC_TRY(v, present(object, key, path));
    if (!v.isArray())
        return std::unexpected(wrongType(member(path, key), QStringLiteral("an array"), v));
    return v.toArray();
}

Read<QString> string(const QJsonObject &object, const QString &key, const QString &path)
{
    LINDRIC_TRY(v, present(object, key, path));
    if (!v.isString())
        return std::unexpected(wrongType(member(path, key), QStringLiteral("a string"), v));
    return v.toString();
}

Read<std::optional<QString>> optionalString(const QJsonObject &object, const QString &key, const QString &path)
{
    // Tested before string() is called, which would report the absent member as an error.
    if (!has(object, key))
        return std::optional<QString>();
    LINDRIC_TRY(s, string(object, key, path));
    return std::optional<QString>(s);
}

Read<std::optional<bool>> optionalBool(const QJsonObject &object, const QString &key, const QString &path)
{
    if (!has(object, key))
        return std::optional<bool>();
    const QJsonValue v = object.value(key);
    if (!v.isBool())
        return std::unexpected(wrongType(member(path, key), QStringLiteral("true or false"), v));
    return std::optional<bool>(v.toBool());
}

Read<qint64> integer(const QJsonObject &object, const QString &key, const QString &path)
{
    LINDRIC_TRY(v, present(object, key, path));
    if (!v.isDouble())
        return std::unexpected(wrongType(member(path, key), QStringLiteral("a whole number"), v));
    const double d = v.toDouble();
    // JSON numbers arrive as doubles. The bound lies below 2^53 (about 9.007e15), so whole numbers
    // inside it are exact and the cast to qint64 cannot overflow. 2.0 passes as 2, while 2.5
    // fails.
    if (d != std::floor(d) || d < -9.0e15 || d > 9.0e15)
        return std::unexpected(invalid(member(path, key),
                                       QStringLiteral("should be a whole number but is %1").arg(d)));
    return qint64(d);
}

std::optional<QUuid> parseUuid(const QString &text)
{
    // QUuid::fromString() also takes other spellings, such as one in braces, so the form is
    // checked first. \A and \z are used because $ would let a trailing newline through.
    static const QRegularExpression form(QStringLiteral(
        "\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

std::optional<QDateTime> parseDate(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        "\\A(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})Z\\z"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern checks digits and not ranges; 2024-02-30 or 24:00:00 matches it and is turned
    // down by isValid().
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(day, time, Qt::UTC);
}

Read<QUuid> uuid(const QJsonObject &object, const QString &key, const QString &path)
{
    // An error from string() already names the member, so it is passed on unchanged; the check
    // below concerns the form alone.
    LINDRIC_TRY(s, string(object, key, path));
    const auto id = parseUuid(s);
    if (!id)
        return std::unexpected(invalid(member(path, key), QStringLiteral("is not a UUID (“%1”)").arg(s)));
    return *id;
}

Read<QDateTime> date(const QJsonObject &object, const QString &key, const QString &path)
{
    LINDRIC_TRY(s, string(object, key, path));
    const auto d = parseDate(s);
    if (!d)
        return std::unexpected(invalid(
            member(path, key),
            QStringLiteral("is not a date of the form YYYY-MM-DDTHH:MM:SSZ (“%1”)").arg(s)));
    return *d;
}

Read<std::optional<QDateTime>> optionalDate(const QJsonObject &object, const QString &key, const QString &path)
{
    // The presence test has to come first, because date() treats an absent or null member as a
    // failure.
    if (!has(object, key))
        return std::optional<QDateTime>();
    LINDRIC_TRY(d, date(object, key, path));
    return std::optional<QDateTime>(d);
}

} // namespace lindric::json
