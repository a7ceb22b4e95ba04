#pragma once
// The folder bundle the application runs from: Ostrel.app/Contents/{Info.plist,
// MacOS/ostrel, Resources/}. A bare executable (a test, a harness) has no
// application bundle: its bundle path is its own folder and its Info.plist is empty.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <expected>

namespace lindric {

struct PlistError {
    QString file;
    QString problem;
    QString description() const;
};

namespace Bundle {

// The bundle folder for an executable path: the folder two levels above the
// executable's folder when that is X.app/Contents/MacOS, else the executable's
// own folder.
QString bundlePathFor(const QString &executablePath);

// Whether `bundlePath` names an application bundle (it ends in ".app").
bool isApplicationBundle(const QString &bundlePath);

// The running program's bundle folder.
QString mainPath();

// The main bundle's Info.plist, read once. Values are QString, bool, qint64,
// double, QDateTime, QByteArray, QVariantList or QVariantMap. Empty when the
// program has no Info.plist or it cannot be read.
QVariantMap mainInfo();

// One value of the main bundle's Info.plist; invalid when absent.
QVariant mainInfoValue(const QString &key);

// Reads an XML property list whose top element is a dictionary.
std::expected<QVariantMap, PlistError> readPlist(const QString &file);

// Makes the main bundle the one at `bundlePath` with the Info.plist at
// `plistFile` (empty: none), in place of the running executable's. For tests.
void overrideMain(const QString &bundlePath, const QString &plistFile);
// Returns to the running executable's own bundle.
void resetMain();

} // namespace Bundle
} // namespace lindric
