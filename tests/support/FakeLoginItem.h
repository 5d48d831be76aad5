#pragma once

#include "platform/LoginItem.h"
#include "platform/LoginItemError.h"

#include <QStringList>

#include <optional>

namespace quillora::test {

// A login item whose status the test sets and whose registration changes are recorded; it
// can be told to refuse them.
class FakeLoginItem final : public LoginItem {
public:
    Status current = Status::NotRegistered;
    // When set, registering and unregistering throw LoginItemError with this text and change nothing.
    std::optional<QString> refusal;
    // "register" and "unregister", in call order.
    QStringList changes;

    Status status() override { return current; }
    void registerItem() override { change(QStringLiteral("register"), Status::Enabled); }
    void unregisterItem() override { change(QStringLiteral("unregister"), Status::NotRegistered); }

private:
    void change(const QString &name, Status result)
    {
        changes.append(name);
        if (refusal)
            throw LoginItemError(*refusal);
        current = result;
    }
};

} // namespace quillora::test
