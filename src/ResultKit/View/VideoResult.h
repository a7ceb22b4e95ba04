#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

class QAudioOutput;
class QGraphicsScene;
class QGraphicsVideoItem;
class QGraphicsView;
class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;

namespace lindric {

// Where the result view publishes the player of the video it shows, for the
// buttons that ask the agent about the frame on screen. Read on the main
// thread only; `player` is empty while no video is shown.
class VideoLink {
public:
    QPointer<QMediaPlayer> player;
};

// A video, paused at its first frame until the user starts it, with controls
// floating over the picture.
class VideoResult : public QWidget {
    Q_OBJECT
public:
    VideoResult(const QUrl& url, std::shared_ptr<VideoLink> link, QWidget* parent = nullptr);
    ~VideoResult() override;

    QMediaPlayer* player() const { return m_player; }
    QGraphicsView* view() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutPicture();
    void layoutControls();
    void updateControls();

    QGraphicsView* m_view = nullptr;
    QGraphicsScene* m_scene = nullptr;
    QGraphicsVideoItem* m_item = nullptr;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audio = nullptr;
    QWidget* m_controls = nullptr;
    QToolButton* m_play = nullptr;
    QSlider* m_position = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_message = nullptr; // why the video can't be played
    bool m_scrubbing = false;
    std::shared_ptr<VideoLink> m_link;
};

} // namespace lindric
