#pragma once
// How the desktop looks: light or dark, the accent colour, and whether to
// reduce motion. Read from the xdg-desktop-portal Settings interface over
// D-Bus (org.freedesktop.appearance; GNOME's enable-animations), falling back
// to the application palette, and followed while the application runs.

#include <QColor>
#include <QDBusMessage>
#include <QObject>
#include <QVariant>

#include <optional>

namespace lindric {

class Appearance : public QObject {
    Q_OBJECT
public:
    enum class Portal { connect, ignore };

    // Needs a QGuiApplication. `ignore` leaves D-Bus alone (tests).
    explicit Appearance(Portal portal = Portal::connect, QObject *parent = nullptr);
    ~Appearance() override;

    // The application's one instance (created on first use, connected to the portal).
    static Appearance &shared();

    bool isDark() const { return m_dark; }
    QColor accentColor() const { return m_accent; }
    bool reduceMotion() const { return m_reduceMotion; }

    // Takes one portal setting, as read or as changed: org.freedesktop.appearance
    // color-scheme (uint: 0 no preference, 1 dark, 2 light), accent-color
    // (QColor; invalid: unset), reduced-motion (uint: 0 no preference, 1 reduce);
    // org.gnome.desktop.interface enable-animations (bool).
    void applySetting(const QString &nameSpace, const QString &key, const QVariant &value);

signals:
    void darkChanged(bool dark);
    void accentColorChanged(const QColor &accent);
    void reduceMotionChanged(bool reduce);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    // The portal's SettingChanged signal (D-Bus delivers only to public slots).
    void onSettingChanged(const QDBusMessage &message);

private:
    void connectToPortal();
    void readFromPortal(const QString &nameSpace, const QString &key);
    void recompute();

    std::optional<uint> m_colorScheme;
    std::optional<QColor> m_portalAccent;
    std::optional<uint> m_reducedMotion;
    std::optional<bool> m_gnomeAnimations;

    bool m_dark = false;
    QColor m_accent;
    bool m_reduceMotion = false;
};

} // namespace lindric
