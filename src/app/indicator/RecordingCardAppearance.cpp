/*
 * Picks the recording card's title, its list of active-mode labels, and its gradient and border
 * colours from the combination of modes. Labels are added in a fixed order: Perplexity,
 * hands-free, then transcribe-only. Only one colour branch applies, and the earlier branches take
 * priority.
 */
#include "app/indicator/RecordingCardAppearance.h"

#include "app/floating/SystemColors.h"

namespace quillora {

using SystemColors::rgb;
using SystemColors::withOpacity;

RecordingCardAppearance::RecordingCardAppearance(Modes modes, const QColor &perplexityColor)
{
    m_title = modes.handsFree ? QStringLiteral("Recording (Hands-Free)") : QStringLiteral("Recording");
    // Each switched-on mode adds its own label, so all three can show at once.
    if (modes.perplexity)
        m_activeModes.append({QStringLiteral("Perplexity"), perplexityColor});
    if (modes.handsFree)
        m_activeModes.append({QStringLiteral("Press Fn to stop"), withOpacity(SystemColors::blue(), 0.9)});
    if (modes.transcribeOnly)
        m_activeModes.append({QStringLiteral("Transcribe Only"), SystemColors::orange()});

    // With web search on, transcribe-only does not colour the card.
    if (modes.perplexity && modes.handsFree) {
        m_gradientTop = rgb(0.2, 0.6, 0.7, 0.4);
        m_gradientBottom = rgb(0.2, 0.5, 0.6, 0.6);
        m_borderColor = rgb(0.2, 0.7, 0.8, 0.7);
    } else if (modes.perplexity) {
        m_gradientTop = withOpacity(perplexityColor, 0.3);
        m_gradientBottom = withOpacity(perplexityColor, 0.5);
        m_borderColor = withOpacity(perplexityColor, 0.6);
    } else if (modes.handsFree && modes.transcribeOnly) {
        m_gradientTop = rgb(0.3, 0.4, 0.6, 0.4);
        m_gradientBottom = rgb(0.5, 0.4, 0.3, 0.6);
        m_borderColor = rgb(0.6, 0.4, 0.7, 0.7);
    } else if (modes.handsFree) {
        m_gradientTop = withOpacity(SystemColors::blue(), 0.3);
        m_gradientBottom = withOpacity(SystemColors::blue(), 0.5);
        m_borderColor = withOpacity(SystemColors::blue(), 0.6);
    } else if (modes.transcribeOnly) {
        m_gradientTop = withOpacity(SystemColors::orange(), 0.3);
        m_gradientBottom = withOpacity(SystemColors::orange(), 0.5);
        m_borderColor = withOpacity(SystemColors::orange(), 0.6);
    } else {
        // With no mode on, the card is dark with a faint white border.
        m_gradientTop = withOpacity(Qt::black, 0.3);
        m_gradientBottom = withOpacity(Qt::black, 0.5);
        m_borderColor = withOpacity(Qt::white, 0.2);
    }
}

} // namespace quillora
