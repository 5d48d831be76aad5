#pragma once

#include "platform/WindowActivation.h"

#include <QList>

namespace quillora::test {

// Records the windows it was asked to activate.
class FakeWindowActivation final : public WindowActivation {
public:
    QList<quint64> activated;
    bool activate(quint64 window) override
    {
        activated.append(window);
        return true;
    }
};

} // namespace quillora::test
