#pragma once

// Release builds for update tests: a signed bundle of a given version, and the
// running bundle the updater compares it with (made the main bundle through
// Bundle::overrideMain, with the anchors in its own Resources).

#include "Platform/Bundle/Bundle.h"
#include "Platform/CodeSignature/CodeSignature.h"

#include "TestFiles.h"
#include "TestSigning.h"
#include "ZipWriter.h"

#include <QMap>
#include <QString>

namespace lindric::testing {

inline const QString releaseIdentifier = QStringLiteral("org.ostrel.Test");

// Info.plist values of a bundle at `version`; `extra` adds or replaces keys.
inline QMap<QString, QString> releaseInfo(const QString &version, const QMap<QString, QString> &extra = {})
{
    QMap<QString, QString> info{{QStringLiteral("CFBundleIdentifier"), releaseIdentifier},
                                {QStringLiteral("CFBundleShortVersionString"), version},
                                {QStringLiteral("CFBundleDisplayName"), QStringLiteral("Ostrel")},
                                {QStringLiteral("CFBundleExecutable"), QStringLiteral("ostrel")}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        info.insert(it.key(), it.value());
    return info;
}

// Writes and signs a bundle at `bundle`.
inline void writeSignedBundle(const QString &bundle, const QMap<QString, QString> &info, const Certificate &leaf,
                              const QByteArray &executable = "#!/bin/sh\n")
{
    writeBundle(bundle, info, executable);
    const auto result = CodeSignature::sign(bundle, releaseIdentifier, leaf.keyPem(), leaf.certPem());
    if (!result)
        qFatal("signing failed: %s", qPrintable(result.error().description()));
}

// The zip archive holding the tree at `bundle` under `name` (e.g. "Ostrel.app").
inline QByteArray zipOf(const QString &bundle, const QByteArray &name)
{
    ZipWriter zip;
    zip.addTree(bundle, name);
    return zip.bytes();
}

// Makes `bundle` the running application, trusting `root` for updates.
inline void becomeRunningBundle(const QString &bundle, const QMap<QString, QString> &info, const Certificate &root)
{
    writeBundle(bundle, info);
    writeFile(bundle + QStringLiteral("/Contents/Resources/update-anchors.pem"), root.certPem());
    Bundle::overrideMain(bundle, bundle + QStringLiteral("/Contents/Info.plist"));
}

} // namespace lindric::testing
