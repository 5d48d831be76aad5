#pragma once

#include "platform/SystemDefaultInput.h"

namespace quillora::test {

// A server's inputs and default, set by the test. A failed read is an empty optional;
// a failed write returns `setStatus` and leaves the default unchanged.
class FakeSystemDefaultInput final : public SystemDefaultInput {
public:
    std::optional<QStringList> ids = QStringList();
    std::optional<QString> defaultID = QString();
    int setStatus = 0;

    int listReads = 0;
    int defaultReads = 0;
    QStringList setRequests;

    std::optional<QStringList> inputDeviceIDs() override
    {
        ++listReads;
        return ids;
    }
    std::optional<QString> defaultInputID() override
    {
        ++defaultReads;
        return defaultID;
    }
    int setDefaultInput(const QString &id) override
    {
        setRequests.append(id);
        if (setStatus == 0)
            defaultID = id;
        return setStatus;
    }
};

} // namespace quillora::test
