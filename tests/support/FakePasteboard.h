#pragma once

#include "platform/Pasteboard.h"

#include <QQueue>
#include <QSet>
#include <QStringList>

namespace quillora::test {

// An in-memory pasteboard holding any number of items. Every call is appended to a shared
// journal so a test can check the order of pasteboard, key and pause steps.
class FakePasteboard final : public Pasteboard {
public:
    class Item final : public PasteboardItem {
    public:
        explicit Item(FakePasteboard *board) : m_board(board) {}
        bool setData(const QString &type, const QByteArray &data) override
        {
            m_board->note(QStringLiteral("setData ") + type);
            if (m_board->rejectedTypes.contains(type))
                return false;
            representations.append({type, data});
            return true;
        }
        QList<TypedData> representations;

    private:
        FakePasteboard *m_board;
    };

    // `name` starts each journal entry ("primary " for a second board), empty for the clipboard.
    explicit FakePasteboard(QStringList *journal, QString name = {}) : m_journal(journal), m_name(std::move(name)) {}

    // Contents: items, each a list of representations.
    QList<QList<TypedData>> items;
    // Types a new item refuses.
    QSet<QString> rejectedTypes;
    // Results of the next setString / writeObjects calls (true once these run out).
    QQueue<bool> setStringResults;
    QQueue<bool> writeResults;
    // pasteFetched() turns true on this check after watchForPaste (0: the first); -1: never.
    int checksUntilFetched = 0;
    int fetchChecks = 0;

    QList<TypedData> firstItem() override { return items.isEmpty() ? QList<TypedData>{} : items.first(); }
    std::optional<QString> string() override
    {
        if (items.isEmpty())
            return std::nullopt;
        for (const TypedData &representation : items.first()) {
            if (representation.type == QLatin1String("text/plain"))
                return QString::fromUtf8(representation.data);
        }
        return std::nullopt;
    }
    void clearContents() override
    {
        note(QStringLiteral("clear"));
        items.clear();
    }
    bool setString(const QString &text) override
    {
        note(QStringLiteral("setString ") + text);
        const bool ok = setStringResults.isEmpty() || setStringResults.dequeue();
        if (ok)
            items = {{{QStringLiteral("text/plain"), text.toUtf8()}}};
        return ok;
    }
    std::unique_ptr<PasteboardItem> makeItem() override { return std::make_unique<Item>(this); }
    bool writeObjects(std::vector<std::unique_ptr<PasteboardItem>> written) override
    {
        note(QStringLiteral("write %1").arg(written.size()));
        const bool ok = writeResults.isEmpty() || writeResults.dequeue();
        if (ok) {
            items.clear();
            for (const auto &item : written)
                items.append(static_cast<Item *>(item.get())->representations);
        }
        return ok;
    }
    void watchForPaste() override
    {
        note(QStringLiteral("watch"));
        fetchChecks = 0;
    }
    bool pasteFetched() override
    {
        const int check = fetchChecks++;
        return checksUntilFetched >= 0 && check >= checksUntilFetched;
    }

    void note(const QString &entry)
    {
        if (m_journal)
            m_journal->append(m_name + entry);
    }

private:
    QStringList *m_journal;
    QString m_name;
};

} // namespace quillora::test
