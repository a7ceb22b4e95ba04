#include "App/LindricApp.h"

#include "App/Gallery/GalleryView.h"
#include "App/LindricCommands.h"
#include "App/Model/Analytics/Analytics.h"
#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Library/UndoStack.h"
#include "App/Model/Updates/Updater.h"
#include "App/Views/Settings/SettingsView.h"
#include "App/Views/Shell/DroppedFolders.h"
#include "App/Views/Shell/RootView.h"
#include "App/Views/Shell/Shortcuts.h"
#include "LindricCore/AppInfo.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/DockBadge/DockAttention.h"
#include "Platform/SingleInstance/InstanceChannel.h"
#include "Platform/SingleInstance/InstanceLock.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

namespace lindric {

LindricApp::LindricApp() : LindricApp(Options{}) {}

LindricApp::LindricApp(Options options) : m_options(std::move(options)) {}

LindricApp::~LindricApp()
{
    // The windows show the Library: they go first.
    m_galleryWindow.reset();
    m_settingsWindow.reset();
    m_mainWindow.reset();
}

QString LindricApp::windowSizeKey()
{
    return QStringLiteral("MainWindowSize");
}

QStringList LindricApp::folderArguments(const QStringList &arguments, const QString &startingFolder)
{
    // Dropped folders and handed ones go through the same test.
    QList<QUrl> urls;
    for (const QString &argument : arguments) {
        // An empty argument would name the starting folder itself.
        if (argument.isEmpty())
            continue;
        urls.append(argument.startsWith(QLatin1String("file:"))
                        ? QUrl(argument)
                        : QUrl::fromLocalFile(QDir(startingFolder).absoluteFilePath(argument)));
    }
    return DroppedFolders::folders(urls);
}

QString LindricApp::bundleIdentifier()
{
    const std::optional<QString> identifier = AppInfo::string(QStringLiteral("CFBundleIdentifier"));
    return identifier.value_or(QStringLiteral(OSTREL_BUNDLE_IDENTIFIER));
}

QString LindricApp::siblingBundleIdentifier()
{
    return QStringLiteral(OSTREL_SIBLING_BUNDLE_ID);
}

std::optional<int> LindricApp::start(const QStringList &folders)
{
    if (quitIfOldAppIsOpen())
        return 0;

    const AppPaths paths = AppPaths::resolve();
    if (const std::optional<int> handedOver = guardInstance(paths, folders))
        return handedOver;

    SettingsKey::registerDefaults();
    Analytics::appLaunched();

    m_library = std::make_unique<Library>(paths);
    m_updater = std::make_unique<Updater>(AppPaths::resolve());
    m_updater->report = [library = QPointer<Library>(m_library.get())](const QString &message) {
        if (library)
            library->setNotice(message);
    };
    m_updater->start();

    createMainWindow();
    open(folders);
    return std::nullopt;
}

bool LindricApp::quitIfOldAppIsOpen()
{
    // Only the sibling's own data folder is shared with it.
    if (AppPaths::dataFolder() != AppPaths::legacyDataFolder())
        return false;
    const QString root = AppPaths::applicationSupport() + u'/' + AppPaths::legacyDataFolder();
    if (!InstanceLock::isHeldByLiveProcess(InstanceLock::file(root, siblingBundleIdentifier())))
        return false;
    const QString name = AppInfo::appName();
    alert(tr("Quit Lindric Next first"),
          tr("%1 opens the same sessions as Lindric Next, and both can't have them at once. "
             "Quit Lindric Next, then open %1 again.")
              .arg(name));
    return true;
}

std::optional<int> LindricApp::guardInstance(const AppPaths &paths, const QStringList &folders)
{
    // A data folder that cannot be made leaves the start unguarded; the
    // Library reports what it cannot read or write.
    if (!paths.createRoot())
        return std::nullopt;
    m_lock = std::make_unique<InstanceLock>(InstanceLock::file(paths.root(), bundleIdentifier()));
    const QString socket = InstanceChannel::socketPath(paths.root());
    switch (m_lock->take()) {
    case InstanceLock::Outcome::taken:
        break;
    case InstanceLock::Outcome::unguarded:
        return std::nullopt;
    case InstanceLock::Outcome::held: {
        if (InstanceChannel::send(socket, folders, m_options.forwardTimeout)
            == InstanceChannel::Delivery::delivered)
            return 0;
        const QString name = AppInfo::appName();
        alert(tr("%1 is already running").arg(name),
              tr("%1 is already running but isn't answering. Quit it, then try again.").arg(name));
        return 1;
    }
    }

    // Listening from the moment the lock is ours, so a second start never
    // finds the lock held and nobody to answer.
    m_channel = new InstanceChannel(socket, this);
    m_channel->onFolders = [this](const QStringList &handed) {
        QStringList absolute;
        for (const QString &folder : handed)
            if (QDir::isAbsolutePath(folder))
                absolute.append(folder);
        // Checked again here: the peer's view of the disk is not ours to trust.
        open(folderArguments(absolute, QDir::rootPath()));
    };
    m_channel->listen();
    return std::nullopt;
}

void LindricApp::createMainWindow()
{
    m_mainWindow = std::make_unique<QMainWindow>();
    QMainWindow &window = *m_mainWindow;
    window.setObjectName(QStringLiteral("main"));
    window.setWindowTitle(AppInfo::appName());
    const QString icon = Bundle::mainPath() + QStringLiteral("/Contents/Resources/ostrel.svg");
    if (QFileInfo::exists(icon))
        QApplication::setWindowIcon(QIcon(icon));

    // Before any terminal exists: the keys of the menus get through them.
    Shortcuts::passThroughTerminals();
    window.setCentralWidget(new RootView(*m_library));

    m_undoStack = new UndoStack(&window);
    m_library->setUndoStack(m_undoStack);
    m_commands = new LindricCommands(*m_library, *m_updater, *m_undoStack, window);
    connect(m_commands, &LindricCommands::settingsRequested, this, &LindricApp::showSettings);
    connect(m_commands, &LindricCommands::galleryRequested, this, &LindricApp::showGallery);

    const QSize stored = Defaults::standard().value(windowSizeKey()).toSize();
    window.resize(stored.isValid() && !stored.isEmpty() ? stored : defaultSize());
    window.installEventFilter(this);
    // Closing the main window quits, whatever other window is open.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &LindricApp::saveWindowSize);

    window.show();
    DockAttention::setMainWindow(window.windowHandle());
}

bool LindricApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_mainWindow.get() && event->type() == QEvent::Close) {
        saveWindowSize();
        if (m_options.quit)
            m_options.quit();
        else
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void LindricApp::saveWindowSize()
{
    if (m_mainWindow && !m_mainWindow->isMaximized() && !m_mainWindow->isFullScreen())
        Defaults::standard().setValue(windowSizeKey(), m_mainWindow->size());
}

void LindricApp::raiseMainWindow()
{
    if (!m_mainWindow)
        return;
    if (m_mainWindow->isMinimized())
        m_mainWindow->showNormal();
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void LindricApp::showSettings()
{
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<QWidget>();
        m_settingsWindow->setObjectName(QStringLiteral("settings"));
        m_settingsWindow->setWindowTitle(tr("Settings"));
        auto *layout = new QVBoxLayout(m_settingsWindow.get());
        layout->setContentsMargins({});
        layout->addWidget(new SettingsView(*m_library));
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

void LindricApp::showGallery()
{
    if (!m_galleryWindow) {
        auto *gallery = new GalleryView;
        gallery->setObjectName(QStringLiteral("gallery"));
        gallery->setWindowTitle(GalleryView::windowTitle());
        gallery->resize(GalleryView::defaultSize());
        m_galleryWindow.reset(gallery);
    }
    m_galleryWindow->show();
    m_galleryWindow->raise();
    m_galleryWindow->activateWindow();
}

void LindricApp::open(const QStringList &folders)
{
    m_waiting += folders;
    if (!m_library)
        return;
    raiseMainWindow();
    auto opening = openWaiting();
}

QCoro::Task<> LindricApp::openWaiting()
{
    // One folder at a time, in the order handed over, so the last one is shown.
    if (m_isOpening)
        co_return;
    m_isOpening = true;
    QPointer<LindricApp> self(this);
    while (self && self->m_library && !self->m_waiting.isEmpty()) {
        const QString folder = self->m_waiting.takeFirst();
        auto opening = self->m_library->open(folder, true);
        co_await opening;
    }
    if (self)
        self->m_isOpening = false;
}

void LindricApp::alert(const QString &title, const QString &message)
{
    if (m_options.alert) {
        m_options.alert(title, message);
        return;
    }
    // Also for whoever started the program from a terminal: it ends without a window.
    std::fprintf(stderr, "%s\n%s\n", qPrintable(title), qPrintable(message));
    std::fflush(stderr);
    QMessageBox box(QMessageBox::NoIcon, AppInfo::appName(), title, QMessageBox::Ok);
    box.setInformativeText(message);
    // The alert runs in the application's own event loop, not a dialog's:
    // before exec() has run, quit() (SIGTERM, SIGINT, SIGHUP, logging out)
    // would leave a dialog's loop waiting. Dismissing the alert quits the loop.
    connect(&box, &QDialog::finished, qApp, &QCoreApplication::quit);
    box.open();
    QApplication::exec();
}

} // namespace lindric
