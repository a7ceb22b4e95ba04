#include "AgentKit/Terminal/VtTerm/VtTermBackend.h"

#include "AgentKit/Terminal/AgentTerminal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>

namespace lindric {

// Forwards the view's process notices to the owner. The view holds it
// weakly; the backend owns it.
class VtTermBackend::Relay final : public TerminalProcessDelegate {
public:
    VtTermBackend *backend = nullptr;

    void processTerminated(std::optional<int32_t> exitCode) override
    {
        if (backend && backend->m_owner)
            backend->m_owner->programEnded(exitCode);
    }

    void processFailedToStart(const QString &message) override
    {
        if (backend && backend->m_owner)
            backend->m_owner->programFailed(message);
    }

    void bell(BellStyle style) override
    {
        if (style == BellStyle::sound || style == BellStyle::soundAndVisual)
            QApplication::beep();
    }
};

namespace {

// Makes AgentTerminal build this engine for TerminalEngine::vtTerm.
const bool registered = [] {
    AgentTerminal::registerBackend(TerminalEngine::vtTerm, [] { return std::make_unique<VtTermBackend>(); });
    return true;
}();

} // namespace

// Referenced from the link line (deps.cmake), so every program that links
// AgentKit keeps this file and its registration.
extern "C" const bool lindric_vtterm_engine = registered;

VtTermBackend::VtTermBackend()
{
    m_relay = std::make_unique<Relay>();
    m_surface = new TerminalSurface(QRect(0, 0, 480, 640));
    m_surface->setProcessDelegate(m_relay.get());
    m_relay->backend = this;
    m_surfaceGone = QObject::connect(m_surface, &QObject::destroyed, [this] { surfaceDestroyed(); });
}

VtTermBackend::~VtTermBackend()
{
    // The view goes first, so no notice reaches a half-destroyed backend.
    QObject::disconnect(m_surfaceGone);
    delete m_surface.data();
}

void VtTermBackend::surfaceDestroyed()
{
    // A host destroyed the view, and its program with it. The owner hears of
    // the end once the host's own destruction is over.
    std::weak_ptr<int> alive = m_alive;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, [this, alive] {
        if (alive.lock() && m_owner && m_owner->isRunning())
            m_owner->programEnded(std::nullopt);
    }, Qt::QueuedConnection);
}

void VtTermBackend::setOwner(AgentTerminal *owner)
{
    m_owner = owner;
    if (m_surface)
        m_surface->setOwner(owner);
}

QWidget *VtTermBackend::view() const
{
    return m_surface;
}

QColor VtTermBackend::systemTextBackground()
{
    return QGuiApplication::palette().color(QPalette::Base);
}

QColor VtTermBackend::backgroundColor() const
{
    return systemTextBackground();
}

std::optional<int32_t> VtTermBackend::processID() const
{
    return m_surface ? m_surface->processId() : std::nullopt;
}

void VtTermBackend::setReportsOutput(bool on)
{
    m_reportsOutput = on;
    if (!m_surface)
        return;
    if (!on) {
        m_surface->setOutputHandler({});
        return;
    }
    m_surface->setOutputHandler([this] {
        if (m_owner)
            if (auto notify = m_owner->onOutput())
                notify();
    });
}

void VtTermBackend::start(const LaunchPlan &plan)
{
    if (!m_surface) {
        // The view is gone, and with it the terminal to run in.
        std::weak_ptr<int> alive = m_alive;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this, alive] {
            if (alive.lock() && m_owner)
                m_owner->programFailed(QStringLiteral("The terminal was closed."));
        }, Qt::QueuedConnection);
        return;
    }
    m_surface->startProcess(plan.executable, plan.arguments, plan.environment, QString(), plan.directory);
}

void VtTermBackend::send(const std::vector<uint8_t> &bytes)
{
    if (m_surface)
        m_surface->send(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
}

void VtTermBackend::stop()
{
    if (m_surface)
        m_surface->terminateProcess();
}

} // namespace lindric
