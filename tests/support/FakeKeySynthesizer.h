#pragma once

#include "platform/KeySynthesizer.h"

#include <QStringList>

namespace quillora::test {

// Records the paste chord in the shared journal instead of posting it ("key down", or
// "key down Shift+Insert" for a chord other than Control+V).
class FakeKeySynthesizer final : public KeySynthesizer {
public:
    explicit FakeKeySynthesizer(QStringList *journal) : m_journal(journal) {}

    bool canCreateSource = true;
    // What the focused window pastes with.
    PasteChord focusChord = PasteChord::ControlV;

    PasteChord pasteChordForFocus() override { return focusChord; }

    bool createEventSource() override
    {
        m_journal->append(QStringLiteral("source"));
        return canCreateSource;
    }
    void postPasteKey(bool down, PasteChord chord) override
    {
        QString entry = down ? QStringLiteral("key down") : QStringLiteral("key up");
        if (chord == PasteChord::ControlShiftV)
            entry += QStringLiteral(" Control+Shift+V");
        else if (chord == PasteChord::ShiftInsert)
            entry += QStringLiteral(" Shift+Insert");
        m_journal->append(entry);
    }

private:
    QStringList *m_journal;
};

} // namespace quillora::test
