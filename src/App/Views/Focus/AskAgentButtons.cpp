/*
 * Builds the ask buttons for one result and carries a click through to text typed in the agent's
 * terminal. An image click goes straight to ask(). A video click copies what it needs in asking()
 * and hands that to a static coroutine, which writes a file under the idea's folder and ends in
 * ask() on success or in a notice on failure. The coroutines reach the view only through
 * setSaving(), which brackets the save and keeps a second video task of the same view from
 * starting.
 */
#include "App/Views/Focus/AskAgentButtons.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Focus/BarButton.h"
#include "LindricDesign/Components/GlassButton.h"
#include "Platform/FileKinds/FileKinds.h"
#include "ResultKit/Frames/FrameGrabber.h"
#include "ResultKit/View/VideoResult.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QMediaPlayer>

#include <QCoro/QCoroFuture>

#include <cmath>

namespace lindric {

namespace {

// These literals are only marked for translation here; tr() looks them up at each use, so the
// constructor and buttonsFor() share one wording. The context string has to match the class whose
// tr() is called, or the lookup finds nothing.
const char *const kFrame = QT_TRANSLATE_NOOP("lindric::AskAgentButtons", "Ask About This Frame");
const char *const kSheet = QT_TRANSLATE_NOOP("lindric::AskAgentButtons", "Ask About the Whole Video");
const char *const kImage = QT_TRANSLATE_NOOP("lindric::AskAgentButtons", "Ask About This Image");

bool isImageFile(const ResultTarget &result)
{
    // A remote image doesn't count, because the prompt names a path on disk and toLocalFile()
    // gives an empty string for such a URL.
    if (!result.url().isLocalFile())
        return false;
    const std::optional<FileKind> kind = FileKind::forPath(result.url().toLocalFile());
    return kind && kind->isImage();
}

} // namespace

AskAgentButtons::AskAgentButtons(Library *library, const QUuid &ideaID, IdeaSession *session,
                                 const ResultTarget &result, std::shared_ptr<VideoLink> video, QWidget *parent)
    : QWidget(parent), m_library(library), m_ideaID(ideaID), m_session(session), m_result(result),
      m_video(std::move(video))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    // The tooltips name the agent as it is at construction, with a default kind when the library
    // is null or the idea isn't stored. The prompts don't use this value: they take the agent from
    // asking() at click time.
    const auto idea = library ? library->storedIdea(ideaID) : std::nullopt;
    const QString agent = displayName(idea ? idea->agent : AgentKind::claude);
    auto add = [&](const char *words, const QString &symbol, const QString &help) {
        GlassButton *button = barButton(tr(words), symbol, help, this);
        row->addWidget(button);
        m_buttons.append(button);
        return button;
    };

    // The cases and the order of the buttons mirror buttonsFor(); change both together.
    if (result.kind() == ResultKind::video) {
        m_frame = add(kFrame, QStringLiteral("camera.viewfinder"),
                      tr("Save the frame on screen and ask %1 about it").arg(agent));
        m_sheet = add(kSheet, QStringLiteral("square.grid.3x3"),
                      tr("Save frames from the whole video as one image and ask %1 about it").arg(agent));
        // A task dropped by its caller runs on to its end; the button returns at once.
        connect(m_frame, &GlassButton::clicked, this, [this] { auto task = askAboutFrame(); });
        connect(m_sheet, &GlassButton::clicked, this, [this] { auto task = askAboutVideo(); });
    } else if (isImageFile(result)) {
        GlassButton *image = add(kImage, QStringLiteral("text.bubble"), tr("Ask %1 about this image").arg(agent));
        connect(image, &GlassButton::clicked, this, &AskAgentButtons::askAboutImage);
    }
}

AskAgentButtons::~AskAgentButtons() = default;

QStringList AskAgentButtons::buttonsFor(const ResultTarget &result)
{
    if (result.kind() == ResultKind::video)
        return {tr(kFrame), tr(kSheet)};
    if (isImageFile(result))
        return {tr(kImage)};
    return {};
}

// ------------------------------------------------------------------ texts

QString AskAgentButtons::typeable(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Dropped characters leave no gap: "a", line feed, "b" becomes "ab", and ESC followed by
        // "[201~" keeps only the harmless-looking text "[201~". Surrogates lie above these ranges,
        // so characters made of two UTF-16 units pass whole.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            continue;
        kept.append(c);
    }
    return kept;
}

QString AskAgentButtons::shown(const QString &ideaFolder, const QString &file)
{
    // The slash at the end keeps a sibling folder from matching: for the folder /a/idea,
    // /a/idea/f.png gives f.png, while /a/idea2/f.png stays whole. Both sides are cleaned first so
    // that "." and ".." parts or doubled slashes don't defeat the comparison.
    const QString base = QDir::cleanPath(ideaFolder) + QLatin1Char('/');
    const QString path = QDir::cleanPath(file);
    return path.startsWith(base) ? path.mid(base.size()) : path;
}

QString AskAgentButtons::interval(double seconds)
{
    // The limit is tested before rounding: 2.6 gives "3 s" and 59.7 gives "60 s", while 60 itself
    // goes to the stamp format.
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(qint64(std::round(seconds)));
    return FrameGrabber::stamp(seconds, FrameGrabber::StampUse::label);
}

// The prompts are typed into the agent as they are: never translated.
QString AskAgentButtons::framePrompt(const QString &file, double seconds, const QString &video)
{
    // One arg() call with three strings replaces the markers in a single pass, so a "%2" inside a
    // file name stays as it is. Chained calls would substitute into it.
    return QStringLiteral("Look at %1, the frame at %2 of %3. ")
        .arg(file, FrameGrabber::stamp(seconds, FrameGrabber::StampUse::label), video);
}

QString AskAgentButtons::videoPrompt(const QString &file, int frames, double every, const QString &video)
{
    // For sheet.png, 12 frames, 2.6 seconds and clip.mp4 this gives "Look at sheet.png: 12 frames
    // of clip.mp4, one every 3 s, each labelled with its time. ". The count is turned into a
    // string because this form of arg() takes only strings.
    return QStringLiteral("Look at %1: %2 frames of %3, one every %4, each labelled with its time. ")
        .arg(file, QString::number(frames), video, interval(every));
}

QString AskAgentButtons::imagePrompt(const QString &file)
{
    return QStringLiteral("Look at %1. ").arg(file);
}

QString AskAgentButtons::frameFailedText(const QString &description)
{
    return tr("Couldn't save that frame: %1").arg(description);
}

QString AskAgentButtons::videoFailedText(const QString &description)
{
    return tr("Couldn't read that video: %1").arg(description);
}

QString AskAgentButtons::notRunningText(AgentKind agent)
{
    return tr("%1 isn't running. Start it again first.").arg(displayName(agent));
}

// ------------------------------------------------------------------ asking

void AskAgentButtons::ask(Library *library, IdeaSession *session, AgentKind agent, const QString &prompt)
{
    // A session destroyed during a save arrives here as null from its QPointer and gets the same
    // notice as a stopped one. Nothing is typed in either case.
    if (!session || !session->isRunning()) {
        if (library)
            library->setNotice(notRunningText(agent));
        return;
    }
    AgentTerminal &terminal = session->terminal();
    terminal.type(typeable(prompt));
    // What the user types next finishes the prompt.
    if (QWidget *view = terminal.view(); view && view->isVisible()) {
        // Keyboard focus takes effect only in the active window, so the window is activated first.
        // When the terminal is hidden the prompt has still been typed, but the focus stays where
        // it was.
        view->activateWindow();
        view->setFocus(Qt::OtherFocusReason);
    }
}

std::optional<AskAgentButtons::Asking> AskAgentButtons::asking()
{
    // Empty when the library is gone or no longer stores the idea, and the click then does
    // nothing. The session may be null in the result; ask() deals with that.
    if (!m_library)
        return std::nullopt;
    const std::optional<Idea> idea = m_library->storedIdea(m_ideaID);
    if (!idea)
        return std::nullopt;
    return Asking{m_library, m_session, this, *idea, m_result, m_video};
}

void AskAgentButtons::setSaving(const QPointer<AskAgentButtons> &view, bool saving)
{
    // A repeated state or a view deleted in the meantime is ignored, so a task can call this at
    // its end without checking.
    if (!view || view->m_isSaving == saving)
        return;
    view->m_isSaving = saving;
    // Both buttons follow one flag, since either save blocks the other. They are null for a result
    // that isn't a video.
    for (GlassButton *button : {view->m_frame, view->m_sheet})
        if (button)
            button->setEnabled(!saving);
}

void AskAgentButtons::tell(const QPointer<Library> &library, const QString &message)
{
    if (library)
        library->setNotice(message);
}

void AskAgentButtons::askAboutImage()
{
    const auto found = asking();
    if (!found)
        return;
    // Nothing is saved, so this finishes within the click and neither checks nor sets the saving
    // flag.
    ask(found->library, found->session, found->idea.agent,
        imagePrompt(shown(found->idea.copyPath, m_result.url().toLocalFile())));
}

QCoro::Task<> AskAgentButtons::askAboutFrame()
{
    // A QCoro task runs at once up to its first suspension, so frame() has set the flag before
    // control returns to the event loop and a second click stops here.
    if (m_isSaving)
        co_return;
    std::optional<Asking> found = asking();
    if (!found)
        co_return;
    // The view may be deleted during this wait, so nothing after it may touch a member.
    co_await frame(std::move(*found));
}

QCoro::Task<> AskAgentButtons::askAboutVideo()
{
    if (m_isSaving)
        co_return;
    std::optional<Asking> found = asking();
    if (!found)
        co_return;
    co_await wholeVideo(std::move(*found));
}

QCoro::Task<> AskAgentButtons::frame(Asking asking)
{
    // Each way out from here on has to clear the flag again, the early return included, or both
    // buttons stay disabled.
    setSaving(asking.view, true);
    double seconds = 0;
    if (QMediaPlayer *player = asking.video ? asking.video->player.data() : nullptr) {
        // The player counts in milliseconds: 83500 becomes 83.5. The position is read once, and
        // the same value goes to the grabber and to the prompt, so the image and its text name the
        // same moment.
        seconds = double(player->position()) / 1000.0;
        player->pause();
    }
    const auto folder = FrameGrabber::folder(asking.idea.copyPath);
    if (!folder) {
        tell(asking.library, frameFailedText(folder.error().description()));
        setSaving(asking.view, false);
        co_return;
    }
    QFuture<FrameGrabber::Result<QString>> saving =
        FrameGrabber::saveFrame(asking.result.url().toLocalFile(), seconds, *folder);
    // The view, the session and the library can each go away during this wait; the code below
    // reaches them only through the guarded pointers in its own copy of the Asking.
    const FrameGrabber::Result<QString> saved = co_await saving;
    if (!saved) {
        tell(asking.library, frameFailedText(saved.error().description()));
    } else {
        ask(asking.library, asking.session, asking.idea.agent,
            framePrompt(shown(asking.idea.copyPath, *saved), seconds, asking.result.label()));
    }
    setSaving(asking.view, false);
}

QCoro::Task<> AskAgentButtons::wholeVideo(Asking asking)
{
    // The steps are those of frame(), but the player is left alone: the sheet is made from the
    // file, and its frame count and interval come back with it for the prompt.
    setSaving(asking.view, true);
    const auto folder = FrameGrabber::folder(asking.idea.copyPath);
    if (!folder) {
        tell(asking.library, videoFailedText(folder.error().description()));
        setSaving(asking.view, false);
        co_return;
    }
    QFuture<FrameGrabber::Result<FrameGrabber::ContactSheet>> saving =
        FrameGrabber::saveContactSheet(asking.result.url().toLocalFile(), *folder);
    const FrameGrabber::Result<FrameGrabber::ContactSheet> sheet = co_await saving;
    if (!sheet) {
        tell(asking.library, videoFailedText(sheet.error().description()));
    } else {
        ask(asking.library, asking.session, asking.idea.agent,
            videoPrompt(shown(asking.idea.copyPath, sheet->file), sheet->frames, sheet->every,
                        asking.result.label()));
    }
    setSaving(asking.view, false);
}

} // namespace lindric
