/*
 * Plays one video in a graphics scene with a control bar floating over it. The player's duration,
 * position and state signals all lead to updateControls(), while the button and slider send
 * commands back to the player. m_scrubbing keeps the two directions apart during a drag. View,
 * message and bar are placed by hand on resize, not by a layout. The destructor takes the player
 * down explicitly before the other children go.
 */
#include "VideoResult.h"

#include "ResultKit/Frames/FrameGrabber.h"

#include <QAudioOutput>
#include <QGraphicsScene>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

namespace lindric {
namespace {

// The translucent rounded plate behind the floating controls.
class ControlPlate : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the smoothed edge inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(path, QColor(20, 20, 20, 170));
    }
};

QString timeText(qint64 ms)
{
    return FrameGrabber::stamp(double(ms) / 1000.0, FrameGrabber::StampUse::label);
}

} // namespace

VideoResult::VideoResult(const QUrl& url, std::shared_ptr<VideoLink> link, QWidget* parent)
    : QWidget(parent), m_link(std::move(link))
{
    m_scene = new QGraphicsScene(this);
    m_view = new QGraphicsView(m_scene, this);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setBackgroundBrush(Qt::black);
    // The viewport's own resizes are watched too, so the picture follows its real size and not
    // just that of this widget.
    m_view->viewport()->installEventFilter(this);
    m_item = new QGraphicsVideoItem;
    m_item->setAspectRatioMode(Qt::KeepAspectRatio);
    m_scene->addItem(m_item);
    connect(m_item, &QGraphicsVideoItem::nativeSizeChanged, this, &VideoResult::layoutPicture);

    m_player = new QMediaPlayer(this);
    m_audio = new QAudioOutput(this);
    m_player->setAudioOutput(m_audio);
    m_player->setVideoOutput(m_item);

    m_controls = new ControlPlate(this);
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(10, 6, 12, 6);
    row->setSpacing(8);
    m_play = new QToolButton(m_controls);
    m_play->setAutoRaise(true);
    m_play->setIconSize(QSize(18, 18));
    m_position = new QSlider(Qt::Horizontal, m_controls);
    // Without a known duration the range is empty and the handle can't be moved.
    m_position->setRange(0, 0);
    m_time = new QLabel(m_controls);
    QPalette light = m_time->palette();
    light.setColor(QPalette::WindowText, Qt::white);
    m_time->setPalette(light);
    row->addWidget(m_play);
    row->addWidget(m_position, 1);
    row->addWidget(m_time);

    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_player->playbackState() == QMediaPlayer::PlayingState)
            m_player->pause();
        else
            m_player->play();
    });
    // While the handle is held, updateControls() leaves it alone, so playback can't pull it from
    // under the mouse.
    connect(m_position, &QSlider::sliderPressed, this, [this] { m_scrubbing = true; });
    connect(m_position, &QSlider::sliderReleased, this, [this] {
        // Cleared before the final seek, so that the position update it causes may move the handle
        // again.
        m_scrubbing = false;
        m_player->setPosition(m_position->value());
    });
    // sliderMoved comes from dragging and not from setValue(), so the updates made in
    // updateControls() don't turn into seeks.
    connect(m_position, &QSlider::sliderMoved, this, [this](int value) { m_player->setPosition(value); });
    connect(m_player, &QMediaPlayer::durationChanged, this, &VideoResult::updateControls);
    connect(m_player, &QMediaPlayer::positionChanged, this, &VideoResult::updateControls);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &VideoResult::updateControls);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // Show the first frame, paused, once the video is ready.
        if (status == QMediaPlayer::LoadedMedia && m_player->playbackState() == QMediaPlayer::StoppedState) {
            // Pausing a stopped player makes it deliver a picture without playing on. The check
            // for the stopped state leaves alone a video that was started before loading finished.
            m_player->pause();
            m_player->setPosition(0);
        }
    });

    m_message = new QLabel(this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setPalette(light);
    m_message->hide();
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& reason) {
        m_message->setText(reason.isEmpty() ? tr("This video can't be played.")
                                            : tr("This video can't be played: %1").arg(reason));
        m_message->show();
        m_message->raise();
    });

    // Set after the connections are in place, so that early status changes and errors reach their
    // handlers.
    m_player->setSource(url);
    if (m_link)
        m_link->player = m_player;
    // Gives the button its icon and the label its text before the player has sent any signal.
    updateControls();
}

VideoResult::~VideoResult()
{
    // Stop the sound at once and let go of the player.
    m_player->pause();
    // The cast selects one overload, as a bare nullptr would fit several. The output is detached
    // and the player deleted here because children are otherwise destroyed in order of creation,
    // which would take the scene and its video item before the player.
    m_player->setVideoOutput(static_cast<QObject*>(nullptr));
    m_player->setSource(QUrl());
    delete m_player;
    // Cleared last: the calls above can emit signals that run updateControls(), which uses the
    // pointer.
    m_player = nullptr;
}

void VideoResult::updateControls()
{
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    m_play->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    m_play->setToolTip(playing ? tr("Pause") : tr("Play"));
    const qint64 duration = m_player->duration();
    // The slider counts milliseconds in an int, so values are capped at INT_MAX, almost 25 days.
    // The range comes before the value because setValue() clamps to it: a 90 s video at 4.5 s
    // gives 4500 within 0 to 90000.
    m_position->setRange(0, int(std::min<qint64>(duration, INT_MAX)));
    if (!m_scrubbing)
        m_position->setValue(int(std::min<qint64>(m_player->position(), INT_MAX)));
    m_time->setText(timeText(m_player->position()) + QStringLiteral(" / ") + timeText(duration));
}

void VideoResult::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_view->setGeometry(rect());
    m_message->setGeometry(rect().adjusted(24, 24, -24, -24));
    layoutPicture();
    layoutControls();
}

bool VideoResult::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::Resize)
        layoutPicture();
    // The resize is only observed, and the event goes on to the viewport as usual.
    return QWidget::eventFilter(watched, event);
}

void VideoResult::layoutPicture()
{
    const QSize area = m_view->viewport()->size();
    m_item->setSize(area);
    m_item->setPos(0, 0);
    // With the scene exactly as large as the viewport, scene units equal pixels and nothing
    // scrolls. The item fills it all and fits the picture inside, leaving black bars where the
    // proportions differ.
    m_scene->setSceneRect(QRectF(QPointF(0, 0), area));
}

void VideoResult::layoutControls()
{
    const int margin = 12;
    // The bar keeps 12 pixels at either side but stops growing at 560. A widget 1000 wide gets a
    // 560 bar at x = 220; one 400 wide gets 376 at x = 12.
    const int width = std::min(this->width() - 2 * margin, 560);
    const int height = m_controls->sizeHint().height();
    m_controls->setGeometry((this->width() - width) / 2, this->height() - height - margin, width, height);
    // The bar and the view are siblings, so it has to be raised to stay above the picture.
    m_controls->raise();
}

} // namespace lindric
