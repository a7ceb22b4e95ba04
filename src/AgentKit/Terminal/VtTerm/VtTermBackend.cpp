#include "AgentKit/Terminal/VtTerm/VtTermBackend.h"

#include "AgentKit/Terminal/AgentTerminal.h"

#include <QApplication>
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
        if (!backend || !backend->m_owner)
            return;
        AgentTerminal *owner = backend->m_owner;
        owner->isRunning = false;
        if (owner->onExit)
            owner->onExit(exitCode);
    }

    void processFailedToStart(const QString &message) override
    {
        if (!backend || !backend->m_owner)
            return;
        AgentTerminal *owner = backend->m_owner;
        owner->isRunning = false;
        if (owner->onFailure)
            owner->onFailure(message);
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
    m_surface = std::make_unique<TerminalSurface>(QRect(0, 0, 480, 640));
    m_surface->setProcessDelegate(m_relay.get());
    m_relay->backend = this;
}

VtTermBackend::~VtTermBackend()
{
    // The view goes first, so no notice reaches a half-destroyed backend.
    m_surface.reset();
}

void VtTermBackend::setOwner(AgentTerminal *owner)
{
    m_owner = owner;
    m_surface->setOwner(owner);
}

QWidget *VtTermBackend::view() const
{
    return m_surface.get();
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
    return m_surface->processId();
}

void VtTermBackend::setReportsOutput(bool on)
{
    m_reportsOutput = on;
    if (!on) {
        m_surface->setOutputHandler({});
        return;
    }
    m_surface->setOutputHandler([this] {
        if (m_owner && m_owner->onOutput())
            m_owner->onOutput()();
    });
}

void VtTermBackend::start(const LaunchPlan &plan)
{
    m_surface->startProcess(plan.executable, plan.arguments, plan.environment, QString(), plan.directory);
}

void VtTermBackend::send(const std::vector<uint8_t> &bytes)
{
    m_surface->send(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
}

void VtTermBackend::stop()
{
    m_surface->terminateProcess();
}

} // namespace lindric
