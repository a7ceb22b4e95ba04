#pragma once
// Text values of the application's Info.plist (update host, signing team,
// analytics endpoint, version), read through the main bundle on every call.

#include <QString>

#include <optional>

namespace lindric {

struct AppInfo {
    // The value of `key`, with spaces and tabs trimmed from both ends; absent
    // when the key is missing, its value is not text, or nothing is left.
    static std::optional<QString> string(const QString &key);

    // CFBundleDisplayName, else CFBundleName, else "Ostrel".
    static QString appName();
    // CFBundleShortVersionString, else "0".
    static QString version();
    // CFBundleVersion, else "0".
    static QString build();
};

} // namespace lindric
