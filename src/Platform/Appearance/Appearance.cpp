/*
 * Merges the desktop portal's settings with the application palette into three values: dark,
 * accent and reduced motion. Replies to the initial reads and later change signals both pass
 * through plainValue into applySetting, which stores the setting as an optional and calls
 * recompute. An empty optional means the portal gave nothing usable, and recompute then falls back
 * to the palette or, for motion, to no reduction. A change of the application palette also leads
 * to recompute, which emits a signal for a value only when that value differs.
 */
#include "Platform/Appearance/Appearance.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace lindric {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString gnomeNamespace = QStringLiteral("org.gnome.desktop.interface");

// Unwraps the nested variants the portal's Read answers with, and turns the
// accent colour's (ddd) structure into a QColor.
QVariant plainValue(QVariant v)
{
    // A loop, because Read's answer carries one variant inside another while SettingChanged
    // carries a single one; both come through here.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    // A D-Bus structure arrives still marshalled as a QDBusArgument and has to be read field by
    // field.
    if (v.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument arg = v.value<QDBusArgument>();
        if (arg.currentSignature() == u"(ddd)") {
            // Starting out of range means fields that were not filled in fail the check below.
            // (1.0, 0.5, 0.0) becomes a colour; a component such as -1 or 1.2 gives an invalid
            // QColor, which applySetting stores as unset.
            double r = -1, g = -1, b = -1;
            arg.beginStructure();
            arg >> r >> g >> b;
            arg.endStructure();
            auto inRange = [](double c) { return c >= 0.0 && c <= 1.0; };
            if (inRange(r) && inRange(g) && inRange(b))
                return QColor::fromRgbF(float(r), float(g), float(b));
            return QColor();
        }
    }
    return v;
}

} // namespace

Appearance::Appearance(Portal portal, QObject *parent) : QObject(parent)
{
    // Fills the getters from the palette at once, so they are usable before the portal has
    // answered.
    recompute();
    if (qApp)
        qApp->installEventFilter(this);
    if (portal == Portal::connect)
        connectToPortal();
}

Appearance::~Appearance() = default;

Appearance &Appearance::shared()
{
    static Appearance *instance = new Appearance(Portal::connect, qApp);
    return *instance;
}

void Appearance::connectToPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the first reads, so a change made while they are under way is not missed.
    // The string-based SLOT must match the declared slot's signature, as it is resolved at run
    // time.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QDBusMessage)));
    readFromPortal(appearanceNamespace, QStringLiteral("color-scheme"));
    readFromPortal(appearanceNamespace, QStringLiteral("accent-color"));
    readFromPortal(appearanceNamespace, QStringLiteral("reduced-motion"));
    readFromPortal(gnomeNamespace, QStringLiteral("enable-animations"));
}

void Appearance::readFromPortal(const QString &nameSpace, const QString &key)
{
    // Read (not ReadOne) answers on every portal version; asynchronously, so a
    // slow or missing portal never holds up the window.
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << nameSpace << key;
    // Gives up after 5000 ms. The watcher is a child of this object, so a call still pending goes
    // away with it.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, nameSpace, key](QDBusPendingCallWatcher *w) {
        // Deleted later and not directly, because the watcher is still emitting this signal.
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // An error reply, as for a key the portal does not know, leaves the stored setting and its
        // fallback as they are.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        applySetting(nameSpace, key, plainValue(reply.arguments().constFirst()));
    });
}

void Appearance::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    // The signal carries namespace, key and new value, for settings of other kinds too;
    // applySetting drops those.
    if (args.size() < 3)
        return;
    applySetting(args.at(0).toString(), args.at(1).toString(), plainValue(args.at(2)));
}

void Appearance::applySetting(const QString &nameSpace, const QString &key, const QVariant &value)
{
    if (nameSpace == appearanceNamespace) {
        if (key == u"color-scheme") {
            bool ok = false;
            const uint v = value.toUInt(&ok);
            // A value that does not convert clears the earlier one, so the fallback applies again.
            m_colorScheme = ok ? std::optional(v) : std::nullopt;
        } else if (key == u"accent-color") {
            const QColor c = value.value<QColor>();
            m_portalAccent = c.isValid() ? std::optional(c) : std::nullopt;
        } else if (key == u"reduced-motion") {
            bool ok = false;
            const uint v = value.toUInt(&ok);
            m_reducedMotion = ok ? std::optional(v) : std::nullopt;
        } else {
            return;
        }
    } else if (nameSpace == gnomeNamespace && key == u"enable-animations") {
        // The type is checked because toBool() would also accept numbers and strings.
        m_gnomeAnimations = value.typeId() == QMetaType::Bool ? std::optional(value.toBool()) : std::nullopt;
    } else {
        return;
    }
    recompute();
}

bool Appearance::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees the events of its other objects too, hence the test
    // of the receiver. The base call lets the event go on to its target.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        recompute();
    return QObject::eventFilter(watched, event);
}

void Appearance::recompute()
{
    const QPalette palette = QGuiApplication::palette();
    // Lightness runs from 0 to 255, so this splits it in the middle. An empty optional equals
    // neither 1 nor 2, so an absent or 0 scheme keeps the palette's verdict.
    bool dark = palette.color(QPalette::Window).lightness() < 128;
    if (m_colorScheme == 1u)
        dark = true;
    else if (m_colorScheme == 2u)
        dark = false;
    const QColor accent = m_portalAccent.value_or(palette.color(QPalette::Highlight));
    // Comparing the optional with false holds only when it contains false; an empty one does not
    // count. Writing !m_gnomeAnimations instead would test for emptiness. Either source is enough
    // to reduce motion.
    const bool reduce = m_reducedMotion == 1u || m_gnomeAnimations == false;

    // The three members are stored before the first signal, so a slot that reads all the getters,
    // as Theme::refresh does, sees one consistent state.
    const bool darkChange = dark != m_dark;
    const bool accentChange = accent != m_accent;
    const bool motionChange = reduce != m_reduceMotion;
    m_dark = dark;
    m_accent = accent;
    m_reduceMotion = reduce;
    if (darkChange)
        emit darkChanged(dark);
    if (accentChange)
        emit accentColorChanged(accent);
    if (motionChange)
        emit reduceMotionChanged(reduce);
}

} // namespace lindric
