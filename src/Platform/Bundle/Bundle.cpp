/*
 * Finds the application bundle that the running program belongs to and reads property lists in XML
 * form. The main bundle is worked out on first use from the executable's path, cached in
 * mainBundle under mainMutex, and handed out as copies; overrideMain and resetMain replace or
 * clear that cache. readPlist walks to the top dictionary and lets PlistParser turn it into nested
 * QVariants, giving a PlistError when that fails.
 */
#include "Platform/Bundle/Bundle.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <mutex>
#include <optional>

namespace lindric {

QString PlistError::description() const
{
    // Both values go into one arg call, so a “%2” inside the file name is not taken for a
    // placeholder.
    return QStringLiteral("The property list “%1” can't be read: %2.").arg(file, problem);
}

namespace {

struct MainBundle {
    QString path;
    QVariantMap info;
};

std::mutex mainMutex;
// Empty until first use and after resetMain; read and written with mainMutex held.
std::optional<MainBundle> mainBundle;

QString executablePath()
{
    // applicationFilePath() needs an application object; before there is one, the link the Linux
    // kernel keeps to the executable is followed.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

MainBundle load(const QString &bundlePath, const QString &plistFile)
{
    MainBundle bundle{bundlePath, {}};
    if (!plistFile.isEmpty() && QFileInfo::exists(plistFile)) {
        // A list that cannot be read leaves info empty, and the error is dropped; callers still
        // get the path.
        if (auto info = Bundle::readPlist(plistFile))
            bundle.info = *info;
    }
    return bundle;
}

// The caller must hold mainMutex, and the reference is good only while it does. The mutex is not
// recursive, so calling mainPath or its siblings from here would deadlock.
const MainBundle &mainLocked()
{
    if (!mainBundle) {
        const QString path = Bundle::bundlePathFor(executablePath());
        const QString plist = Bundle::isApplicationBundle(path)
            ? path + QStringLiteral("/Contents/Info.plist") : QString();
        mainBundle = load(path, plist);
    }
    return *mainBundle;
}

// A recursive descent over the XML stream. On success value() leaves the reader on the end of the
// element it was given, which the loops in dict and array rely on to find the next sibling.
class PlistParser {
public:
    explicit PlistParser(QXmlStreamReader &xml) : xml(xml) {}

    // Reads the value whose start element is current.
    std::optional<QVariant> value()
    {
        const QStringView name = xml.name();
        if (name == u"dict")
            return dict();
        if (name == u"array")
            return array();
        if (name == u"true" || name == u"false") {
            const bool v = name == u"true";
            // Moves to the element's end; the other scalars get there through readElementText.
            xml.skipCurrentElement();
            return QVariant(v);
        }
        // A child element inside a scalar raises an XML error here, so an unknown element with
        // children is reported by the reader and not as unknown below.
        const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (xml.hasError())
            return std::nullopt;
        if (name == u"string")
            return QVariant(text);
        if (name == u"integer") {
            bool ok = false;
            const qint64 v = text.trimmed().toLongLong(&ok);
            if (!ok)
                return fail(QStringLiteral("“%1” is not an integer").arg(text));
            return QVariant(v);
        }
        if (name == u"real") {
            bool ok = false;
            const double v = text.trimmed().toDouble(&ok);
            if (!ok)
                return fail(QStringLiteral("“%1” is not a number").arg(text));
            return QVariant(v);
        }
        if (name == u"date") {
            QDateTime v = QDateTime::fromString(text.trimmed(), Qt::ISODate);
            if (!v.isValid())
                return fail(QStringLiteral("“%1” is not a date").arg(text));
            // A date without a zone is read as local time, then stored as UTC like the rest.
            return QVariant(v.toUTC());
        }
        // fromBase64 skips characters outside its alphabet, so line breaks and indentation in the
        // data do no harm.
        if (name == u"data")
            return QVariant(QByteArray::fromBase64(text.toLatin1()));
        return fail(QStringLiteral("unknown element <%1>").arg(name.toString()));
    }

    // Stays empty when the failure came from the XML reader; readPlist then uses the reader's own
    // message.
    QString problem;

private:
    std::optional<QVariant> fail(const QString &why)
    {
        if (problem.isEmpty())
            problem = why;
        return std::nullopt;
    }

    std::optional<QVariant> dict()
    {
        QVariantMap map;
        // Empty while a key is expected and set while its value is, which makes the loop alternate
        // between the two. A repeated key keeps its last value.
        std::optional<QString> key;
        while (xml.readNextStartElement()) {
            if (!key) {
                if (xml.name() != u"key")
                    return fail(QStringLiteral("a dictionary value has no key"));
                key = xml.readElementText();
                continue;
            }
            auto v = value();
            if (!v)
                return std::nullopt;
            map.insert(*key, *v);
            key.reset();
        }
        // The loop ends both at the closing tag and on an XML error. This is tested before the
        // dangling key, so a truncated file is not reported as a missing value.
        if (xml.hasError())
            return std::nullopt;
        if (key)
            return fail(QStringLiteral("the key “%1” has no value").arg(*key));
        return QVariant(map);
    }

    std::optional<QVariant> array()
    {
        QVariantList list;
        while (xml.readNextStartElement()) {
            auto v = value();
            if (!v)
                return std::nullopt;
            list.append(*v);
        }
        if (xml.hasError())
            return std::nullopt;
        return QVariant(list);
    }

    QXmlStreamReader &xml;
};

} // namespace

namespace Bundle {

// “/opt/Demo.app/Contents/MacOS/demo” gives “/opt/Demo.app”, while “/usr/bin/demo” gives its
// folder “/usr/bin”, for which mainLocked looks for no Info.plist.
QString bundlePathFor(const QString &executablePath)
{
    const QDir macos = QFileInfo(executablePath).absoluteDir();
    const QString folder = QDir::cleanPath(macos.absolutePath());
    if (QFileInfo(folder).fileName() == u"MacOS") {
        const QString contents = QFileInfo(folder).absolutePath();
        if (QFileInfo(contents).fileName() == u"Contents") {
            const QString bundle = QFileInfo(contents).absolutePath();
            if (isApplicationBundle(bundle))
                return bundle;
        }
    }
    return folder;
}

bool isApplicationBundle(const QString &bundlePath)
{
    // Judges the text alone, without touching the disk; a trailing slash makes it false.
    return bundlePath.endsWith(QStringLiteral(".app"));
}

QString mainPath()
{
    std::lock_guard lock(mainMutex);
    return mainLocked().path;
}

QVariantMap mainInfo()
{
    std::lock_guard lock(mainMutex);
    return mainLocked().info;
}

QVariant mainInfoValue(const QString &key)
{
    std::lock_guard lock(mainMutex);
    // Looks up one value without copying the whole map; a missing key gives an invalid QVariant.
    return mainLocked().info.value(key);
}

std::expected<QVariantMap, PlistError> readPlist(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::unexpected(PlistError{file, f.errorString()});
    QXmlStreamReader xml(&f);
    PlistParser parser(xml);
    if (!xml.readNextStartElement() || xml.name() != u"plist")
        return std::unexpected(PlistError{file, QStringLiteral("it is not a property list")});
    if (!xml.readNextStartElement() || xml.name() != u"dict")
        return std::unexpected(PlistError{file, QStringLiteral("its top element is not a dictionary")});
    // The reader now stands on the top dictionary's start element, as value() requires.
    auto top = parser.value();
    if (!top) {
        QString why = parser.problem;
        if (why.isEmpty())
            why = xml.errorString();
        return std::unexpected(PlistError{file, why});
    }
    return top->toMap();
}

void overrideMain(const QString &bundlePath, const QString &plistFile)
{
    std::lock_guard lock(mainMutex);
    // Here plistFile is read even if bundlePath does not end in “.app”; an empty name gives empty
    // info.
    mainBundle = load(bundlePath, plistFile);
}

void resetMain()
{
    std::lock_guard lock(mainMutex);
    mainBundle.reset();
}

} // namespace Bundle
} // namespace lindric
