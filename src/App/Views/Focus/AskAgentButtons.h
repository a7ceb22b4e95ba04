#pragma once
// The result bar's buttons that turn what the user is looking at into a file
// the agent can read and type a prompt naming it into the agent's terminal,
// never submitted: for a video "Ask About This Frame" (the frame on screen)
// and "Ask About the Whole Video" (one contact sheet of frames across it); for
// an image file "Ask About This Image"; nothing for any other result.
//
// Main thread. The result bar makes one for each result and drops it with the
// result. The two video buttons start a save task each; a task outlives this
// view (it holds the view, the session and the Library through QPointer), so a
// save under way still asks the agent or sets its notice after the view went.
// The buttons stay disabled while this view's save runs.
//
// Every prompt goes through typeable() first: file names and result labels
// come from outside (the idea's folder, an agent's `vask show`), and a line
// break in them would submit the prompt, an escape sequence or a paste end
// marker would type keys into the agent's interface.

#include "LindricCore/Records.h"
#include "ResultKit/Target/ResultTarget.h"

#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>

namespace lindric {

class GlassButton;
class IdeaSession;
class Library;
class VideoLink;

class AskAgentButtons : public QWidget {
    Q_OBJECT
public:
    AskAgentButtons(Library *library, const QUuid &ideaID, IdeaSession *session, const ResultTarget &result,
                    std::shared_ptr<VideoLink> video, QWidget *parent = nullptr);
    ~AskAgentButtons() override;

    // Which buttons a result gets, by their accessible names, left to right.
    static QStringList buttonsFor(const ResultTarget &result);
    const QList<GlassButton *> &buttons() const { return m_buttons; }

    bool isSaving() const { return m_isSaving; }

    // Saves the frame on screen (or at 0 s without a player, pausing the
    // player) and asks the agent about it; never fails, reports by notice.
    QCoro::Task<> askAboutFrame();
    // Saves a contact sheet of the whole video and asks the agent about it.
    QCoro::Task<> askAboutVideo();
    // Asks the agent about the image result; nothing saved.
    void askAboutImage();

    // The text by which a prompt names a file: its path relative to the
    // idea's folder when it lies inside it, else its whole path.
    static QString shown(const QString &ideaFolder, const QString &file);
    // Types the prompt into the running agent and gives its terminal the
    // keyboard; otherwise the notice "<Agent> isn't running. Start it again first.".
    static void ask(Library *library, IdeaSession *session, AgentKind agent, const QString &prompt);
    // The text without C0 and C1 controls and DEL.
    static QString typeable(const QString &text);

    // The prompts, exactly as typed (each ends in one space after its full stop).
    static QString framePrompt(const QString &file, double seconds, const QString &video);
    static QString videoPrompt(const QString &file, int frames, double every, const QString &video);
    static QString imagePrompt(const QString &file);
    // A contact sheet's interval: "3 s" below a minute, else "1:15".
    static QString interval(double seconds);

    // The notices of the failures.
    static QString frameFailedText(const QString &description);
    static QString videoFailedText(const QString &description);
    static QString notRunningText(AgentKind agent);

private:
    // What a save task needs, held so that it outlives this view.
    struct Asking {
        QPointer<Library> library;
        QPointer<IdeaSession> session;
        QPointer<AskAgentButtons> view;
        Idea idea;
        ResultTarget result;
        std::shared_ptr<VideoLink> video;
    };
    std::optional<Asking> asking();
    static QCoro::Task<> frame(Asking asking);
    static QCoro::Task<> wholeVideo(Asking asking);
    static void setSaving(const QPointer<AskAgentButtons> &view, bool saving);
    static void tell(const QPointer<Library> &library, const QString &message);

    QPointer<Library> m_library;
    QUuid m_ideaID;
    QPointer<IdeaSession> m_session;
    ResultTarget m_result;
    std::shared_ptr<VideoLink> m_video;
    bool m_isSaving = false;
    QList<GlassButton *> m_buttons;
    GlassButton *m_frame = nullptr;
    GlassButton *m_sheet = nullptr;
};

} // namespace lindric
