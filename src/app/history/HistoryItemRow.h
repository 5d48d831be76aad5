#pragma once

#include "app/history/HistorySymbols.h"
#include "services/history/HistoryItem.h"

#include <QColor>
#include <QWidget>

#include <chrono>
#include <functional>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QToolButton;
class QVariantAnimation;

namespace quillora {

class TwoLineText;

// One entry of the history window: its kind, its text (the translation when it has one) on
// at most two lines, how long ago it was made, its target language; copy and delete buttons
// while the pointer is over it. A click anywhere else on it copies too, and "Copied" shows
// for a moment.
class HistoryItemRow final : public QWidget {
    Q_OBJECT
public:
    // Runs `action` on the event loop `delay` from now, unless `context` is gone by then.
    using DelayedCall = std::function<void(QObject *context, std::chrono::milliseconds delay, std::function<void()> action)>;
    // A Qt single-shot timer.
    static DelayedCall eventLoopDelay();

    // How long "Copied" stays after a copy.
    static constexpr std::chrono::milliseconds copiedFeedbackDuration{1500};

    // `delayedCall` null: eventLoopDelay().
    HistoryItemRow(HistoryItem item, DelayedCall delayedCall, QWidget *parent = nullptr);

    const HistoryItem &item() const { return m_item; }
    HistorySymbols::Symbol iconSymbol() const { return m_symbol; }
    QColor iconColor() const { return m_iconColor; }
    bool isHovering() const { return m_hovering; }
    bool showsCopiedFeedback() const { return m_showCopiedFeedback; }

    // Asks for the copy, then shows "Copied"; each copy takes it away again
    // copiedFeedbackDuration later, so a second copy does not make it last longer.
    void copyWithFeedback();

Q_SIGNALS:
    void copyRequested(const quillora::HistoryItem &item);
    void deleteRequested(const quillora::HistoryItem &item);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHovering(bool hovering);
    void setCopiedFeedback(bool shown);
    void updateTime();
    QToolButton *actionButton(HistorySymbols::Symbol symbol, const QColor &color, const QString &toolTip);

    HistoryItem m_item;
    DelayedCall m_delayedCall;
    HistorySymbols::Symbol m_symbol;
    QColor m_iconColor;
    bool m_hovering = false;
    bool m_showCopiedFeedback = false;
    bool m_pressed = false;

    TwoLineText *m_text;
    QLabel *m_time;
    QWidget *m_copied;
    QGraphicsOpacityEffect *m_copiedOpacity;
    QPropertyAnimation *m_copiedFade;
    QWidget *m_actions;
    QVariantAnimation *m_hoverFade;
};

} // namespace quillora
