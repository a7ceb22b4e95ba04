#pragma once
// The user's settings: an INI file at $XDG_CONFIG_HOME/Ostrel/Ostrel.conf read
// through QSettings, with a table of registered defaults that answer for keys
// the user has never set. Lives on the main thread.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

class QSettings;

namespace lindric {

class Defaults : public QObject {
    Q_OBJECT
public:
    explicit Defaults(const QString &file, QObject *parent = nullptr);
    ~Defaults() override;

    // The application's settings, in standardFile() unless a test has chosen another.
    static Defaults &standard();
    // $XDG_CONFIG_HOME (else ~/.config) + /Ostrel/Ostrel.conf.
    static QString standardFile();
    // Points standard() at `file` (empty: back to standardFile()). For tests.
    static void setStandardFile(const QString &file);

    QString file() const;

    // Values returned for keys that hold nothing. Registering again adds to
    // (and overrides) earlier registrations; nothing is written to the file.
    void registerDefaults(const QVariantMap &defaults);

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString &key) const;
    // Whether the file holds a value for `key` (registered defaults do not count).
    bool contains(const QString &key) const;
    // The value as text; absent when there is none or it is a list or table.
    std::optional<QString> string(const QString &key) const;
    // The value as a truth value ("true", "1" and numbers other than 0 are
    // true); false when there is none.
    bool boolean(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void setString(const QString &key, const QString &value) { setValue(key, value); }
    void setBool(const QString &key, bool value) { setValue(key, value); }
    // Removes the stored value; the registered default answers again.
    void remove(const QString &key);

    // Writes pending changes to the file now (QSettings also does so on its own).
    void sync();

signals:
    // A key's value (stored or effective) changed through this object.
    void changed(const QString &key);

private:
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
};

} // namespace lindric
