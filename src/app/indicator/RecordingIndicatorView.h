#pragma once

#include "app/indicator/BouncingDotsVisualizerView.h"
#include "app/floating/DropShadow.h"
#include "app/indicator/RecordingCardAppearance.h"
#include "app/indicator/SpinnerDotsView.h"
#include "viewmodels/RecordingState.h"

#include <QElapsedTimer>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

namespace quillora {

class RecordingIndicatorSource;

// The floating card that tells what dictation is doing: live level dots and the mode badges
// while recording, a turning ring and the processing message while the recording is worked
// on, an error card with a Dismiss button after a failure, and nothing while idle. One
// painted widget over a see-through background; it follows the source's signals, and its
// animations run only while it is on screen.
class RecordingIndicatorView final : public QWidget {
    Q_OBJECT

public:
    // The size of the window that hosts the indicator.
    static constexpr QSize WindowSize{320, 180};

    // `source` must outlive the view; `perplexityColor` is the colour of the web-search mode.
    RecordingIndicatorView(RecordingIndicatorSource &source, const QColor &perplexityColor, QWidget *parent = nullptr);
    ~RecordingIndicatorView() override;

    // The size the hosting window needs for the current state: WindowSize, or the error
    // card with its margin, which can be larger.
    QSize windowSize() const;
    // The card, in this widget's coordinates: what takes clicks. Empty while idle.
    QPainterPath cardShape() const;
    // Where the Dismiss button is drawn in the error state (empty in the other states).
    QRectF dismissButtonRect() const;
    // Whether a frame timer runs (only while shown and something moves).
    bool isAnimating() const { return m_frameTimer.isActive(); }

public Q_SLOTS:
    // The Dismiss button's action: clears the error message, then sets the state to idle.
    void dismissError();

Q_SIGNALS:
    void cardShapeChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // What the recording card shows, sized; drawn between two of these while modes change.
    struct RecordingLook {
        QString title;
        QList<RecordingCardAppearance::ModeBadge> badges;
        QColor gradientTop;
        QColor gradientBottom;
        QColor border;
        qreal borderWidth = 1;
        QSizeF size;
    };
    struct ProcessingLook {
        QString message;
        QSizeF size;
    };
    // An ease-in-out change over a fixed time; done at once while the view is hidden.
    struct Fade {
        QElapsedTimer clock;
        int duration = 0;
        qreal progress() const;
        bool isRunning() const { return clock.isValid(); }
    };
    struct ErrorLayout;

    void followState();
    void followModes();
    void followLevel();
    void followMessage();
    void tick();
    void updateAnimation();
    void settle();
    // Redraws, runs or stops the frame timer, and tells when the card's shape changed.
    void refresh();
    void noteShape();

    RecordingLook recordingLook() const;
    RecordingLook shownRecordingLook() const;
    ProcessingLook processingLook(const QString &message) const;
    ProcessingLook shownProcessingLook() const;
    ErrorLayout errorLayout() const;
    QRectF cardRect(QSizeF size) const;

    void paintCardBackground(QPainter &painter, const QRectF &card, const QColor &top, const QColor &bottom,
                             const QColor &border, qreal borderWidth);
    void paintRecordingCard(QPainter &painter);
    void paintProcessingCard(QPainter &painter);
    void paintErrorCard(QPainter &painter);

    RecordingIndicatorSource &m_source;
    QColor m_perplexityColor;
    RecordingState::Kind m_kind;
    BouncingDotsVisualizerView m_dots;
    SpinnerDotsView m_spinner;
    DropShadow m_cardShadow;
    RecordingLook m_fromLook;
    RecordingLook m_toLook;
    Fade m_lookFade;
    ProcessingLook m_fromMessage;
    ProcessingLook m_toMessage;
    Fade m_messageFade;
    QTimer m_frameTimer;
    QElapsedTimer m_frameClock;
    QPainterPath m_noticedShape;
    bool m_buttonPressed = false;
};

} // namespace quillora
