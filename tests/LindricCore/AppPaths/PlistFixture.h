#pragma once
// Writes an Info.plist into a temporary bundle and makes it the main bundle.

#include "Platform/Bundle/Bundle.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

struct PlistFixture {
    QTemporaryDir dir;

    // `entries` is the inside of the top dictionary, e.g. "<key>A</key><string>b</string>".
    void install(const QString &bundleName, const QString &entries)
    {
        const QString bundle = dir.path() + '/' + bundleName;
        QDir().mkpath(bundle + "/Contents");
        QFile f(bundle + "/Contents/Info.plist");
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                 + entries + "\n</dict>\n</plist>\n").toUtf8());
        f.close();
        lindric::Bundle::overrideMain(bundle, f.fileName());
    }
    ~PlistFixture() { lindric::Bundle::resetMain(); }
};
