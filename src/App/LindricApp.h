#pragma once
// The application: its start-up steps in their fixed order, the one Library and
// the one Updater kept for the whole run, and its three windows (the main
// window "main" with the menu bar, the settings window and the gallery window,
// each made once and raised when asked for again).
//
// Start-up refuses to run beside the older sibling application on its data
// folder, keeps one instance per data folder (a second start hands its folders
// to the first over the instance channel and ends), registers the settings'
// defaults, reports the launch to usage analytics, and creates the Library, the
// Updater and the main window. Folders handed over by the system (arguments,
// forwarded starts) open in order as projects, the last one shown.
//
// Main thread. main() makes exactly one after the QApplication; it owns the
// windows, the Library, the Updater and the instance lock, and quits the
// application when the main window closes.

#include "LindricCore/AppPaths.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QMainWindow;
class QWidget;

namespace lindric {

class InstanceChannel;
class InstanceLock;
class Library;
class LindricCommands;
class UndoStack;
class Updater;

class LindricApp : public QObject {
    Q_OBJECT
public:
    // What a test may replace; every default is the real thing.
    struct Options {
        // How long a second start waits for the running instance's answer.
        std::chrono::milliseconds forwardTimeout{3000};
        // Shows a start-up alert and waits until it is dismissed; empty: a
        // message box (also written to the standard error).
        std::function<void(const QString &title, const QString &message)> alert{};
        // What closing the main window does; empty: quit the application.
        std::function<void()> quit{};
    };

    LindricApp();
    explicit LindricApp(Options options);
    ~LindricApp() override;

    // Runs the start-up steps with the folders this start was handed. A value
    // is the process's exit status: start-up ends here. Otherwise the main
    // window is up and the caller runs the event loop.
    std::optional<int> start(const QStringList &folders);

    Library *library() const { return m_library.get(); }
    Updater *updater() const { return m_updater.get(); }
    QMainWindow *mainWindow() const { return m_mainWindow.get(); }
    LindricCommands *commands() const { return m_commands; }
    UndoStack *undoStack() const { return m_undoStack; }
    // The settings and gallery windows once made.
    QWidget *settingsWindow() const { return m_settingsWindow.get(); }
    QWidget *galleryWindow() const { return m_galleryWindow.get(); }

    // Makes the window the first time, then shows and raises it.
    void showSettings();
    void showGallery();

    // Opens folders as projects, one after another, each shown; raises the
    // main window. Folders that come before the Library exists wait for it.
    void open(const QStringList &folders);

    // The folders among a start's arguments (paths, relative to the starting
    // folder, or file: URLs, as the desktop entry's %F gives them), in order,
    // as clean absolute paths; files, missing paths and other URLs are left out.
    static QStringList folderArguments(const QStringList &arguments, const QString &startingFolder);

    // The main window's size at its first start, and the settings key of the
    // size it is given back afterwards.
    static QSize defaultSize() { return {1280, 800}; }
    static QString windowSizeKey();

    // The identifiers whose locks are looked for in the data folder: ours
    // (Info.plist CFBundleIdentifier, else the build's) and the sibling's.
    static QString bundleIdentifier();
    static QString siblingBundleIdentifier();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // True when start-up must stop because the sibling runs on our data folder.
    bool quitIfOldAppIsOpen();
    // Takes the instance lock; a value is the exit status of a start that
    // handed its folders over (or could not).
    std::optional<int> guardInstance(const AppPaths &paths, const QStringList &folders);
    void createMainWindow();
    void raiseMainWindow();
    void saveWindowSize();
    void alert(const QString &title, const QString &message);
    QCoro::Task<> openWaiting();

    Options m_options;
    std::unique_ptr<InstanceLock> m_lock;
    InstanceChannel *m_channel = nullptr;
    std::unique_ptr<Library> m_library;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<QMainWindow> m_mainWindow;
    std::unique_ptr<QWidget> m_settingsWindow;
    std::unique_ptr<QWidget> m_galleryWindow;
    UndoStack *m_undoStack = nullptr;
    LindricCommands *m_commands = nullptr;
    QStringList m_waiting;
    bool m_isOpening = false;
};

} // namespace lindric
