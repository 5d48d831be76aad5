#pragma once

#include "platform/KeySynthesizer.h"

#include <QStringList>

namespace quillora::test {

// Records the paste chord in the shared journal instead of posting it.
class FakeKeySynthesizer final : public KeySynthesizer {
public:
    explicit FakeKeySynthesizer(QStringList *journal) : m_journal(journal) {}

    bool canCreateSource = true;

    bool createEventSource() override
    {
        m_journal->append(QStringLiteral("source"));
        return canCreateSource;
    }
    void postPasteKey(bool down) override
    {
        m_journal->append(down ? QStringLiteral("key down") : QStringLiteral("key up"));
    }

private:
    QStringList *m_journal;
};

} // namespace quillora::test
