#pragma once

#include <QColor>
#include <QList>
#include <QString>

namespace quillora {

// How the recording card looks for the modes that are on: title, mode badges, fill and border.
class RecordingCardAppearance final {
public:
    struct Modes {
        bool transcribeOnly = false;
        bool handsFree = false;
        bool perplexity = false;
    };
    // A mode badge: its label in its colour.
    struct ModeBadge {
        QString label;
        QColor color;
        friend bool operator==(const ModeBadge &, const ModeBadge &) = default;
    };

    RecordingCardAppearance(Modes modes, const QColor &perplexityColor);

    QString title() const { return m_title; }
    // The badges of the modes that are on, web search first, then hands-free, then transcribe-only.
    const QList<ModeBadge> &activeModes() const { return m_activeModes; }
    bool hasActiveMode() const { return !m_activeModes.isEmpty(); }
    QColor gradientTop() const { return m_gradientTop; }
    QColor gradientBottom() const { return m_gradientBottom; }
    QColor borderColor() const { return m_borderColor; }
    qreal borderWidth() const { return hasActiveMode() ? 2 : 1; }

private:
    QString m_title;
    QList<ModeBadge> m_activeModes;
    QColor m_gradientTop;
    QColor m_gradientBottom;
    QColor m_borderColor;
};

} // namespace quillora
