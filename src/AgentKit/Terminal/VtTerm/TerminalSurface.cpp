/*
 * Puts a libvterm core behind a TerminalView and connects it to the delegate and the owning
 * terminal. Callbacks from the core and the session's hooks pass through a shared Mailbox, which
 * queues them for the surface's own thread. Typed bytes take that route to keyboardData(), which
 * reports the prompt edit and then writes them to the session; send() writes directly. Colours
 * take a separate path: palette and appearance changes lead to applyColors(), which builds a fresh
 * look and installs it if it differs.
 */
#include "AgentKit/Terminal/VtTerm/TerminalSurface.h"
#include "Platform/Appearance/SystemColors.h"

#include "AgentKit/Terminal/AgentTerminal.h"
#include "AgentKit/Terminal/PromptEdit.h"
#include "Platform/Appearance/Appearance.h"
#include "Platform/Terminal/TerminalConfig.h"
#include "Platform/Terminal/TerminalSession.h"
#include "Platform/Terminal/VTerm/VTermEmulator.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPalette>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace lindric {

// Carries calls from the emulation thread to the surface on the main thread;
// once the surface is gone they are dropped.
struct TerminalSurface::Mailbox {
    // Guards the surface pointer. The destructor takes it too, so the surface cannot go away
    // between the null test and the queuing in post().
    std::mutex mutex;
    TerminalSurface *surface = nullptr;
    // Atomic because the output hook reads it without taking the mutex.
    std::atomic<bool> reportsOutput{false};

    // The work is queued, so it runs later and without the lock. The surface is also the context
    // object of the call, and Qt discards calls still queued for an object that is destroyed, so
    // the captured pointer is not used after that.
    void post(std::function<void(TerminalSurface &)> work)
    {
        std::lock_guard lock(mutex);
        if (!surface)
            return;
        QMetaObject::invokeMethod(
            surface, [s = surface, work = std::move(work)] { work(*s); }, Qt::QueuedConnection);
    }
};

namespace {

// Named desktop colours in their light and dark forms.
struct NamedColor {
    QRgb light;
    QRgb dark;
};
// The mask drops the alpha byte: 0xFF123456 becomes 0x123456.
constexpr NamedColor named(SystemColor c)
{
    const SystemColorPair p = systemColorPair(c);
    return {p.light & 0xFFFFFF, p.dark & 0xFFFFFF};
}
constexpr NamedColor kRed = named(SystemColor::red);
constexpr NamedColor kGreen = named(SystemColor::green);
constexpr NamedColor kYellow = named(SystemColor::yellow);
constexpr NamedColor kBlue = named(SystemColor::blue);
constexpr NamedColor kPurple = named(SystemColor::purple);
constexpr NamedColor kPink = named(SystemColor::pink);
constexpr NamedColor kTeal = named(SystemColor::teal);
constexpr NamedColor kCyan = named(SystemColor::cyan);
constexpr NamedColor kBlack{0x000000, 0x000000};
constexpr NamedColor kDarkGray{0x555555, 0x555555};
constexpr NamedColor kLightGray{0xAAAAAA, 0xAAAAAA};
constexpr NamedColor kWhite{0xFFFFFF, 0xFFFFFF};

// The 16-colour palette of the VT engine, by index.
constexpr NamedColor kAnsi[16] = {
    kBlack, kRed, kGreen, kYellow, kBlue, kPurple, kTeal, kLightGray,
    kDarkGray, kRed, kGreen, kYellow, kBlue, kPink, kCyan, kWhite,
};

// Judged by the text background of the palette passed in, so the choice of ANSI colours fits the
// background taken from that same palette.
bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Base).lightnessF() < 0.5;
}

// The session calls the factory with a size when it wants a core, so prepare is captured by value
// and runs on each core made. The session is returned without a parent; the constructor gives it
// one.
TerminalSession *makeSession(const std::function<void(VTermEmulator &)> &prepare)
{
    return new TerminalSession([prepare](int columns, int rows) -> std::unique_ptr<TerminalEmulator> {
        auto core = std::make_unique<VTermEmulator>(columns, rows);
        prepare(*core);
        return core;
    });
}

} // namespace

TerminalSurface::TerminalSurface(const QRect &frame, QWidget *parent)
    : TerminalSurface(std::make_shared<Mailbox>(), frame, parent)
{
}

// The mailbox is created before this constructor runs because the base class needs callbacks that
// hold it, and the base is initialised before m_mailbox. Its surface pointer is still null at that
// point, so anything posted early is dropped.
TerminalSurface::TerminalSurface(std::shared_ptr<Mailbox> mailbox, const QRect &frame, QWidget *parent)
    : TerminalView(makeSession([mailbox](VTermEmulator &core) {
                                   core.core().onBell = [mailbox] {
                                       mailbox->post([](TerminalSurface &s) { s.ringBell(); });
                                   };
                                   core.core().onTitle = [mailbox](const QString &title) {
                                       mailbox->post([title](TerminalSurface &s) {
                                           if (s.m_delegate)
                                               s.m_delegate->titleChanged(title);
                                       });
                                   };
                               }),
                   parent),
      m_mailbox(std::move(mailbox))
{
    m_session = session();
    // As a child, the session is deleted by the QObject base destructor, after ~TerminalSurface()
    // has emptied the mailbox. Late callbacks then find no surface.
    m_session->setParent(this);
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->surface = this;
    }
    setGeometry(frame);

    TerminalSession::Hooks hooks;
    hooks.userInput = [mailbox = m_mailbox](const QByteArray &bytes) {
        mailbox->post([bytes](TerminalSurface &s) { s.keyboardData(bytes); });
    };
    hooks.outputFed = [mailbox = m_mailbox](size_t) {
        // Tested before posting so that output nobody listens to does not fill the event queue.
        if (mailbox->reportsOutput.load())
            mailbox->post([](TerminalSurface &s) {
                // Tested again because the handler may have been removed while the call was
                // queued.
                if (s.m_outputHandler)
                    s.m_outputHandler();
            });
    };
    m_session->setHooks(std::move(hooks));
    connect(m_session, &TerminalSession::programExited, this, [this](int code, bool known) {
        if (m_delegate)
            m_delegate->processTerminated(known ? std::optional<int32_t>(code) : std::nullopt);
    });

    onOpenLink = [this](const QUrl &url) { return requestOpenLink(url); };
    // libvterm does not say which rows were soft-wrapped.
    setWrapsFromFilledRows(true);
    // Light or dark and the accent colour: the application palette follows
    // the desktop (ApplicationPaletteChange below); the accent comes from here.
    connect(&Appearance::shared(), &Appearance::darkChanged, this, [this] { applyColors(); });
    connect(&Appearance::shared(), &Appearance::accentColorChanged, this, [this] { applyColors(); });
    applyColors();
}

TerminalSurface::~TerminalSurface()
{
    // Waits for a post() in progress; later ones see null and return.
    std::lock_guard lock(m_mailbox->mutex);
    m_mailbox->surface = nullptr;
}

void TerminalSurface::startProcess(const QString &executable, const QStringList &args,
                                   const QStringList &environment, const QString &execName,
                                   const QString &currentDirectory)
{
    (void)execName;
    auto started = m_session->start(executable, args, environment, currentDirectory);
    if (!started) {
        const QString message = started.error().description();
        // The failure is reported from the event loop, so startProcess() has returned before the
        // delegate hears of it. With this as the context, the report is dropped if the surface is
        // destroyed first.
        QTimer::singleShot(0, this, [this, message] {
            if (m_delegate)
                m_delegate->processFailedToStart(message);
        });
    }
}

std::optional<int32_t> TerminalSurface::processId() const
{
    const pid_t pid = m_session->processId();
    return pid > 0 ? std::optional<int32_t>(pid) : std::nullopt;
}

void TerminalSurface::terminateProcess()
{
    m_session->terminate();
}

// Goes past keyboardData(), so these bytes are not reported as a prompt edit.
void TerminalSurface::send(const QByteArray &bytes)
{
    m_session->write(bytes);
}

void TerminalSurface::setOutputHandler(std::function<void()> handler)
{
    m_outputHandler = std::move(handler);
    // The hook reads this flag and leaves the handler itself to the queued call, so the
    // std::function is not touched from the emulation thread. An empty handler turns the reports
    // off.
    m_mailbox->reportsOutput.store(bool(m_outputHandler));
}

void TerminalSurface::ringBell()
{
    if (m_delegate)
        m_delegate->bell(m_bellStyle);
}

void TerminalSurface::keyboardData(const QByteArray &bytes)
{
    // The edit is reported before the bytes are written, so the owner knows of it before the
    // program can react to them. Bytes that make no edit, such as arrow keys, are still written.
    const auto edit = promptEdit(bytes);
    if (edit && m_owner)
        m_owner->edited(*edit);
    // The platform's own handling: on to the program.
    m_session->write(bytes);
}

// The owner is asked first and ends the matter by returning true. An invalid or empty URL is not
// shown to it.
bool TerminalSurface::requestOpenLink(const QUrl &url)
{
    if (url.isValid() && !url.isEmpty() && m_owner && m_owner->onOpenLink && m_owner->onOpenLink(url))
        return true;
    return defaultLinkHandling(url);
}

bool TerminalSurface::defaultLinkHandling(const QUrl &url)
{
    // Only web and mail links leave the application.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))
        return false;
    return QDesktopServices::openUrl(url);
}

void TerminalSurface::changeEvent(QEvent *event)
{
    TerminalView::changeEvent(event);
    // The appearance changed: the application's palette (embedded views hear
    // ApplicationPaletteChange, windows a PaletteChange of their own).
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        applyColors();
        break;
    default:
        break;
    }
}

TerminalSurface::Rgb16 TerminalSurface::terminalColor(const QColor &color)
{
    const QColor srgb = color.isValid() ? color.toRgb() : QColor(Qt::black);
    auto channel = [](float v) {
        const double scaled = std::trunc(double(v) * 65535.0);
        return uint16_t(std::clamp(scaled, 0.0, 65535.0));
    };
    return {channel(srgb.redF()), channel(srgb.greenF()), channel(srgb.blueF())};
}

QColor TerminalSurface::fromTerminalColor(const Rgb16 &c)
{
    return QColor::fromRgba64(c.red, c.green, c.blue);
}

void TerminalSurface::applyColors()
{
    // A change event that arrives while a look is being applied leads back here through
    // changeEvent(); the flag stops that from recursing.
    if (m_applying)
        return;
    m_applying = true;
    const QPalette system = QGuiApplication::palette();
    const bool dark = isDark(system);
    QColor accent = Appearance::shared().accentColor();
    // Without a valid accent colour the cursor takes the palette's highlight colour.
    if (!accent.isValid())
        accent = system.color(QPalette::Highlight);
    TerminalConfig config;
    config.fontFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family())
        .fontSize(12)
        .background(system.color(QPalette::Base))
        .foreground(system.color(QPalette::Text))
        .cursorColor(accent)
        .cursorText(system.color(QPalette::Base))
        .selectionBackground(system.color(QPalette::Highlight));
    for (int i = 0; i < 16; ++i) {
        const QRgb rgb = dark ? kAnsi[i].dark : kAnsi[i].light;
        config.palette(i, fromTerminalColor(terminalColor(QColor::fromRgb(rgb))));
    }
    // The view's own keys: copy, paste, select all, font size and scrolling.
    for (const char *binding : {"ctrl+shift+c=copy_to_clipboard", "ctrl+shift+v=paste_from_clipboard",
                                "shift+insert=paste_from_clipboard", "ctrl+shift+a=select_all",
                                "ctrl+equal=increase_font_size:1", "ctrl+plus=increase_font_size:1",
                                "ctrl+minus=decrease_font_size:1", "ctrl+zero=reset_font_size",
                                "shift+page_up=scroll_page_up", "shift+page_down=scroll_page_down",
                                "ctrl+shift+home=scroll_to_top", "ctrl+shift+end=scroll_to_bottom"})
        config.custom(QStringLiteral("keybind"), QString::fromLatin1(binding));
    config.custom(QStringLiteral("alt-sends-escape"), QStringLiteral("true"));
    TerminalLook next = TerminalLook::resolve(config);
    // Set on the resolved look itself, after resolve(), so it holds whatever the configuration
    // produced.
    next.optionAsAlt = true;
    // Palette events may arrive without a change that matters here, so the look is replaced only
    // when one of the compared parts differs.
    if (!(next.background == look().background && next.foreground == look().foreground
          && next.palette == look().palette && next.cursorColor == look().cursorColor
          && next.selectionBackground == look().selectionBackground && next.bindings == look().bindings)) {
        // Keep a font size the user changed.
        const float userSize = fontSize();
        // Both sizes must be read before setLook() replaces the look they belong to.
        const float baseSize = look().fontSize;
        // An empty font family means no look has been set yet, so a size difference then is not
        // the user's doing.
        const bool hadLook = !look().fontFamily.isEmpty();
        setLook(next);
        // fontSize() is read again here, so the step starts from the size the new look left: with
        // 15 chosen by the user and 12 now, it is +3.
        if (hadLook && userSize != baseSize)
            changeFontSize(userSize - fontSize());
    }
    m_applying = false;
}

} // namespace lindric
