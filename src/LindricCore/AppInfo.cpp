/*
 * Turns Info.plist entries into display text; the named getters go through string(), so a blank or
 * non-text value counts as missing and leads on to the next key or the fixed default.
 */
#include "LindricCore/AppInfo.h"

#include "Platform/Bundle/Bundle.h"

namespace lindric {

std::optional<QString> AppInfo::string(const QString &key)
{
    const QVariant value = Bundle::mainInfoValue(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    QString text = value.toString();
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // For " \tOstrel " start stops at 2 and end at 8, leaving "Ostrel"; text of blanks alone ends
    // with start == end.
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    if (start == end)
        return std::nullopt;
    return text.mid(start, end - start);
}

QString AppInfo::appName()
{
    if (auto name = string(QStringLiteral("CFBundleDisplayName")))
        return *name;
    if (auto name = string(QStringLiteral("CFBundleName")))
        return *name;
    return QStringLiteral("Ostrel");
}

QString AppInfo::version()
{
    return string(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("0"));
}

QString AppInfo::build()
{
    return string(QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("0"));
}

} // namespace lindric
