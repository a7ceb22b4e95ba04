#pragma once
// Strict typed reading of JSON values for the record decoders: each function
// reads one member of an object and fails with a DecodingError naming it.

#include "LindricCore/DecodingError.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include <expected>
#include <optional>

namespace lindric::json {

template <class T> using Read = std::expected<T, DecodingError>;

// "a.b" / "a[2]"; the root's members have no prefix.
QString member(const QString &path, const QString &key);
QString element(const QString &path, qsizetype index);

// Whether `key` is present with a value other than null.
bool has(const QJsonObject &object, const QString &key);

Read<QJsonObject> object(const QJsonValue &value, const QString &path);
Read<QJsonArray> array(const QJsonObject &object, const QString &key, const QString &path);
Read<QString> string(const QJsonObject &object, const QString &key, const QString &path);
Read<std::optional<QString>> optionalString(const QJsonObject &object, const QString &key, const QString &path);
Read<std::optional<bool>> optionalBool(const QJsonObject &object, const QString &key, const QString &path);
Read<qint64> integer(const QJsonObject &object, const QString &key, const QString &path);
Read<QUuid> uuid(const QJsonObject &object, const QString &key, const QString &path);
Read<QDateTime> date(const QJsonObject &object, const QString &key, const QString &path);
Read<std::optional<QDateTime>> optionalDate(const QJsonObject &object, const QString &key, const QString &path);

// A UUID of 36 characters, hexadecimal digits in groups of 8-4-4-4-12 (either case).
std::optional<QUuid> parseUuid(const QString &text);
// YYYY-MM-DDTHH:MM:SSZ, in UTC.
std::optional<QDateTime> parseDate(const QString &text);

// A failure for `path` whose value is not what was expected.
DecodingError wrongType(const QString &path, const QString &expected, const QJsonValue &found);
DecodingError missing(const QString &path);
DecodingError invalid(const QString &path, const QString &why);

} // namespace lindric::json

// Evaluates a json::Read<T>; returns its error from the enclosing function on failure.
#define LINDRIC_TRY(var, expr)                                   \
    auto var##Read_ = (expr);                                    \
    if (!var##Read_)                                             \
        return std::unexpected(std::move(var##Read_).error());   \
    auto var = std::move(*var##Read_)
