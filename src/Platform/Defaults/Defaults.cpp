/*
 * Resolves settings in two layers: value() asks the INI file first and the in-memory table of
 * registered defaults second, and string() and boolean() build on it, so they share that
 * precedence. The writers emit changed after comparing the state before and after, while remove()
 * emits whenever a stored value goes. The shared object is created on the first call of
 * standard(), from a path that setStandardFile() may have chosen.
 */
#include "Platform/Defaults/Defaults.h"

#include <QDir>
#include <QSettings>

namespace lindric {

namespace {

std::unique_ptr<Defaults> &standardInstance()
{
    static std::unique_ptr<Defaults> instance;
    return instance;
}

QString &chosenStandardFile()
{
    static QString file;
    return file;
}

} // namespace

Defaults::Defaults(const QString &file, QObject *parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(file, QSettings::IniFormat))
{
}

Defaults::~Defaults() = default;

Defaults &Defaults::standard()
{
    // Holding the pointer by reference lets setStandardFile() reset it, after which the next call
    // here builds a new object.
    auto &instance = standardInstance();
    if (!instance) {
        const QString file = chosenStandardFile().isEmpty() ? standardFile() : chosenStandardFile();
        instance = std::make_unique<Defaults>(file);
    }
    return *instance;
}

QString Defaults::standardFile()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset; "/tmp/x/" gives "/tmp/x/Ostrel/Ostrel.conf".
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config) + QStringLiteral("/Ostrel/Ostrel.conf");
}

void Defaults::setStandardFile(const QString &file)
{
    auto &instance = standardInstance();
    QVariantMap registered;
    if (instance) {
        // The registrations die with the old object, so they are copied out first and handed to
        // its successor. The new path must be set before standard() rebuilds. References taken
        // from standard() earlier dangle after the reset, and signal connections are lost.
        registered = instance->m_registered;
        instance->sync();
    }
    chosenStandardFile() = file;
    instance.reset();
    standard().m_registered = registered;
}

QString Defaults::file() const { return m_settings->fileName(); }

void Defaults::registerDefaults(const QVariantMap &defaults)
{
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        // Comparing effective values keeps this silent for a key the file already answers, since
        // the new default stays hidden.
        const QVariant before = value(it.key());
        m_registered.insert(it.key(), it.value());
        if (value(it.key()) != before)
            emit changed(it.key());
    }
}

QVariant Defaults::value(const QString &key) const
{
    if (m_settings->contains(key))
        return m_settings->value(key);
    return m_registered.value(key);
}

bool Defaults::contains(const QString &key) const { return m_settings->contains(key); }

std::optional<QString> Defaults::string(const QString &key) const
{
    const QVariant v = value(key);
    if (!v.isValid() || v.typeId() == QMetaType::QVariantList
        || v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantMap)
        return std::nullopt;
    // QVariant would spell a bool as "true" or "false"; callers get "1" or "0".
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return v.toString();
}

bool Defaults::boolean(const QString &key) const
{
    const QVariant v = value(key);
    // INI values read back as text, and QVariant's own conversion would take "no" as true. Here "
    // Yes " and "0.5" are true, "0.0" and "off" false.
    if (v.typeId() == QMetaType::QString) {
        const QString text = v.toString().trimmed().toLower();
        if (text == u"true" || text == u"yes")
            return true;
        bool isNumber = false;
        const double number = text.toDouble(&isNumber);
        return isNumber && number != 0;
    }
    return v.toBool();
}

void Defaults::setValue(const QString &key, const QVariant &newValue)
{
    const QVariant before = value(key);
    // Storing a value equal to the default still emits once, because contains() flips; storing it
    // again is silent.
    const bool wasStored = contains(key);
    m_settings->setValue(key, newValue);
    if (!wasStored || value(key) != before)
        emit changed(key);
}

void Defaults::remove(const QString &key)
{
    if (!contains(key))
        return;
    m_settings->remove(key);
    emit changed(key);
}

void Defaults::sync() { m_settings->sync(); }

} // namespace lindric
