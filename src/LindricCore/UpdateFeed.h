#pragma once
// The update feed: the version of the newest build and where to download it.

#include "LindricCore/DecodingError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <expected>

namespace lindric {

struct UpdateFeed {
    QString version;
    QUrl url;

    // Reads the feed's JSON object: "version" (string) and "url" (string
    // holding a URL) are required; other members are ignored.
    static std::expected<UpdateFeed, DecodingError> fromJson(const QByteArray &bytes);

    // Whether version text `a` is newer than `b`: compared as dot-separated
    // integers (empty parts dropped, non-numeric parts and missing ones 0).
    static bool isVersion(const QString &a, const QString &b);

    bool operator==(const UpdateFeed &) const = default;
};

} // namespace lindric
