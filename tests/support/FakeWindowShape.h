#pragma once

#include "platform/WindowShape.h"

#include <QList>

namespace quillora::test {

// Keeps every region a window was cut to.
class FakeWindowShape final : public WindowShape {
public:
    QList<QRegion> regions;
    void setOpaqueRegion(QWindow &, const QRegion &region) override { regions.append(region); }
};

} // namespace quillora::test
