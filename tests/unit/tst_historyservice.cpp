/*
 * Tests HistoryService, which keeps a list of transcription items in UserDefaults under one key as
 * compact JSON bytes and posts a notification on every write. Each test gets a fresh defaults file
 * from init(), and a shared log sink records the service's messages so tests can check them. Many
 * tests store corrupt or foreign values first, then check that a write keeps them in a capped,
 * de-duplicated backup list, and that delete and clear also scrub the backups. The last test runs
 * a separate probe process against the same file to check that the data survives a restart.
 */
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "services/history/HistoryService.h"

#include "MemoryLogSink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {
// The defaults key the service is expected to use; firstAddStoresBinaryJsonAndNotifies checks it
// against userDefaultsKey.
const QString Key = QStringLiteral("QuilloraTranscriptionHistory");

// Builds an untranslated item with a fixed timestamp so that comparisons after a round trip do not
// depend on the clock.
HistoryItem item(const QString &text, double timestamp = 1000.5)
{
    HistoryItem made = HistoryItem::create(text, std::nullopt, false, std::nullopt, std::nullopt);
    made.timestamp = timestamp;
    return made;
}

QByteArray json(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// A minimal JSON entry with the four keys that decoding requires; optional language and
// translation keys are left out.
QJsonObject object(const QString &id, const QString &text)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("originalText"), text}, {QStringLiteral("timestamp"), 5.25},
            {QStringLiteral("wasTranslated"), false}};
}
} // namespace

class TestHistoryService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void firstAddStoresBinaryJsonAndNotifies();
    void itemJsonForm();
    void decoding_data();
    void decoding();
    void addingKeepsTheNewestHundred();
    void oneBadEntryKeepsTheOthers();
    void unreadableValueIsKeptBeforeItIsReplaced();
    void valueOfAnotherTypeCountsAsAbsent_data();
    void valueOfAnotherTypeCountsAsAbsent();
    void everyDistinctUnreadableValueIsKept();
    void earlierSingleBackupBecomesAList();
    void deleteAlsoRemovesTheItemFromBackups();
    void deleteTakesAwayBackupsThatHoldTheItemWhole_data();
    void deleteTakesAwayBackupsThatHoldTheItemWhole();
    void deleteFromAListCutShortKeepsNothingOfIt();
    void clearRemovesTheBackupsToo();
    void deleteRemovesEveryMatchAndAlwaysRewrites();
    void clearRemovesTheKey();
    void survivesARestart();

private:
    int notifications() const { return m_notifications; }

    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    QObject m_observer;
    int m_notifications = 0;
};

// The file is removed before each test so that no history or backup written by an earlier test is
// read back.
void TestHistoryService::init()
{
    QVERIFY(m_dir.isValid());
    QFile::remove(m_dir.filePath(QStringLiteral("h.json")));
    m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("h.json")));
    m_notifications = 0;
    // Every historyDidUpdate post bumps the counter; cleanup() removes the observer so that the
    // lambda capturing this does not outlive the test.
    NotificationCenter::defaultCenter().addObserver(&m_observer, HistoryService::historyDidUpdate(),
                                                    [this](const Notification &) { ++m_notifications; });
    sharedLogSink().clear();
}

void TestHistoryService::cleanup()
{
    NotificationCenter::defaultCenter().removeObservers(&m_observer);
    m_defaults.reset();
}

void TestHistoryService::firstAddStoresBinaryJsonAndNotifies()
{
    HistoryService history(*m_defaults);
    QCOMPARE(history.userDefaultsKey, Key);
    QCOMPARE(HistoryService::historyDidUpdate(), QStringLiteral("QuilloraHistoryDidUpdate"));
    const HistoryItem first = item(QStringLiteral("hello"));
    history.addItem(first);

    const QVariant stored = m_defaults->value(Key);
    // The history is stored as a QByteArray holding JSON, not as a string or a variant list.
    QCOMPARE(stored.typeId(), int(QMetaType::QByteArray));
    const QJsonArray array = QJsonDocument::fromJson(stored.toByteArray()).array();
    QCOMPARE(array.size(), 1);
    QCOMPARE(m_notifications, 1);
    // A write logs the item count once, at debug level, under the General category.
    QCOMPARE(sharedLogSink().messages(), QStringList{QStringLiteral("💾 History: 1 items")});
    QCOMPARE(levelName(sharedLogSink().lines().first().level), QStringLiteral("debug"));
    QCOMPARE(sharedLogSink().lines().first().category, QStringLiteral("General"));

    // Another instance sees the same store.
    QCOMPARE(HistoryService(*m_defaults).loadHistory(), QList<HistoryItem>{first});
    QCOMPARE(m_notifications, 1); // loading posts nothing
}

void TestHistoryService::itemJsonForm()
{
    HistoryItem full = HistoryItem::create(QStringLiteral("hallo"), QStringLiteral("hello"), true,
                                           QStringLiteral("Auto-detected"), QStringLiteral("English"));
    // Fixed id and timestamp so the JSON form can be checked exactly.
    full.id = QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    full.timestamp = 787654321.123456;
    const QJsonObject json = full.toJson();
    // The id is written in upper case without braces, and the timestamp keeps its fraction.
    QCOMPARE(json.value(QStringLiteral("id")).toString(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    QCOMPARE(json.value(QStringLiteral("timestamp")).toDouble(), 787654321.123456);
    // Seven keys: id, originalText, translatedText, wasTranslated, sourceLanguage, targetLanguage
    // and timestamp.
    QCOMPARE(json.size(), 7);
    QCOMPARE(HistoryItem::fromJson(json), full);

    const HistoryItem bare = item(QStringLiteral("plain"));
    const QJsonObject bareJson = bare.toJson();
    // Optional fields that are absent are left out entirely, not written as null.
    for (const char *key : {"translatedText", "sourceLanguage", "targetLanguage"})
        QVERIFY2(!bareJson.contains(QLatin1String(key)), key);
    QCOMPARE(HistoryItem::fromJson(bareJson), bare);

    // The date the timestamp stands for.
    HistoryItem atReference;
    // A default-constructed item maps to 2001-01-01 UTC, so timestamps count seconds from that
    // date.
    QCOMPARE(atReference.date(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
}

void TestHistoryService::decoding_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<bool>("decodes");
    const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QJsonObject good = object(id, QStringLiteral("x"));
    auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject changed = good;
        changed.insert(key, value);
        return changed;
    };
    auto without = [&](const QString &key) {
        QJsonObject changed = good;
        changed.remove(key);
        return changed;
    };
    // The object() id is lower case, so this row shows that decoding accepts either case.
    QTest::newRow("lower-case id") << good << true;
    QTest::newRow("null optional") << with(QStringLiteral("translatedText"), QJsonValue::Null) << true;
    QTest::newRow("unknown key") << with(QStringLiteral("extra"), 1) << true;
    QTest::newRow("integer timestamp") << with(QStringLiteral("timestamp"), 7) << true;
    QTest::newRow("no timestamp") << without(QStringLiteral("timestamp")) << false;
    QTest::newRow("no id") << without(QStringLiteral("id")) << false;
    QTest::newRow("no originalText") << without(QStringLiteral("originalText")) << false;
    QTest::newRow("no wasTranslated") << without(QStringLiteral("wasTranslated")) << false;
    QTest::newRow("id not a UUID") << with(QStringLiteral("id"), QStringLiteral("not-a-uuid")) << false;
    // A braced id is rejected even though the UUID inside it is valid.
    QTest::newRow("id in braces") << with(QStringLiteral("id"), QLatin1Char('{') + id + QLatin1Char('}')) << false;
    QTest::newRow("timestamp as text") << with(QStringLiteral("timestamp"), QStringLiteral("5")) << false;
    // Types are checked strictly: 0 does not stand in for false, and "5" does not stand in for 5.
    QTest::newRow("flag as number") << with(QStringLiteral("wasTranslated"), 0) << false;
    QTest::newRow("optional of wrong type") << with(QStringLiteral("targetLanguage"), 3) << false;
}

void TestHistoryService::decoding()
{
    QFETCH(QJsonObject, json);
    QFETCH(bool, decodes);
    QString error;
    const std::optional<HistoryItem> decoded = HistoryItem::fromJson(json, &error);
    QCOMPARE(decoded.has_value(), decodes);
    // An error message is filled in exactly when decoding fails.
    QCOMPARE(error.isEmpty(), decodes);
    if (decoded)
        QVERIFY(!decoded->translatedText);
}

void TestHistoryService::addingKeepsTheNewestHundred()
{
    HistoryService history(*m_defaults);
    QList<HistoryItem> added;
    // Items get timestamps 0 to 99 and are prepended, so added ends as ["99" … "0"], the order the
    // service keeps with the newest first.
    for (int i = 0; i < 100; ++i) {
        added.prepend(item(QString::number(i), i));
        history.addItem(added.first());
    }
    sharedLogSink().clear();
    const HistoryItem newest = item(QStringLiteral("newest"), 500);
    history.addItem(newest);
    const QList<HistoryItem> loaded = history.loadHistory();
    QCOMPARE(loaded.size(), 100);
    QCOMPARE(loaded.first(), newest);
    // 101 adds with a cap of 100: newest goes first and "0", the oldest, drops off, so the rest
    // equals the first 99 entries of added.
    QCOMPARE(loaded.mid(1), added.mid(0, 99)); // the oldest ("0") is gone
    QCOMPARE(sharedLogSink().messages(), QStringList{QStringLiteral("💾 History: 100 items")});
    QCOMPARE(m_notifications, 101);
}

void TestHistoryService::oneBadEntryKeepsTheOthers()
{
    const QString goodId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // The bad entry has a valid id but no timestamp, so this single entry fails to decode.
    QJsonObject bad = object(QStringLiteral("11111111-2222-3333-4444-555555555555"), QStringLiteral("bad"));
    bad.remove(QStringLiteral("timestamp"));
    const QByteArray stored = json({bad, object(goodId, QStringLiteral("good"))});
    m_defaults->setValue(Key, stored);

    HistoryService history(*m_defaults);
    const QList<HistoryItem> loaded = history.loadHistory();
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().originalText, QStringLiteral("good"));
    // The failed entry is logged once, at error level, and the good entry is still returned.
    QCOMPARE(sharedLogSink().lines().size(), 1);
    QCOMPARE(levelName(sharedLogSink().lines().first().level), QStringLiteral("error"));
    QVERIFY(sharedLogSink().messages().first().startsWith(QStringLiteral("Failed to decode history: ")));

    history.addItem(item(QStringLiteral("new")));
    const QList<HistoryItem> after = history.loadHistory();
    QCOMPARE(after.size(), 2);
    // The write keeps the good entry after the new one; the undecodable entry is dropped from the
    // list.
    QCOMPARE(after.at(1).originalText, QStringLiteral("good"));
    // The entry that could not be read is not lost: the whole value was kept first.
    QCOMPARE(m_defaults->value(HistoryService::backupKey()), QVariant(QVariantList{stored}));
}

void TestHistoryService::unreadableValueIsKeptBeforeItIsReplaced()
{
    // Cut-short JSON, so the whole value is unreadable rather than a single entry.
    const QByteArray garbage = QByteArrayLiteral("[{\"id\": trailing garbage");
    m_defaults->setValue(Key, garbage);
    HistoryService history(*m_defaults);
    QVERIFY(history.loadHistory().isEmpty());
    QVERIFY(history.loadHistory().isEmpty());
    // A failed decode logs on every load but never rewrites or backs up the stored value.
    QCOMPARE(sharedLogSink().messages().size(), 2); // the decode line at every load
    QCOMPARE(m_defaults->value(Key).toByteArray(), garbage); // loading never writes

    sharedLogSink().clear();
    history.addItem(item(QStringLiteral("first")));
    QCOMPARE(m_defaults->value(HistoryService::backupKey()), QVariant(QVariantList{garbage}));
    QCOMPARE(history.loadHistory().size(), 1);
    const QStringList lines = sharedLogSink().messages();
    // The first write after the unreadable value stores that value as a one-entry backup list and
    // logs a line containing "kept under".
    QCOMPARE(lines.filter(QStringLiteral("kept under")).size(), 1);

    // A later write with a readable value leaves the backup alone.
    sharedLogSink().clear();
    // This time the stored value decodes, so nothing new is backed up and only the count line is
    // logged.
    history.addItem(item(QStringLiteral("second")));
    QCOMPARE(sharedLogSink().messages(), QStringList{QStringLiteral("💾 History: 2 items")});
    QCOMPARE(m_defaults->value(HistoryService::backupKey()), QVariant(QVariantList{garbage}));
}

void TestHistoryService::valueOfAnotherTypeCountsAsAbsent_data()
{
    QTest::addColumn<QVariant>("stored");
    const QByteArray valid = json({object(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"), QStringLiteral("x"))});
    // The valid list stored as a QString instead of bytes.
    QTest::newRow("the list as a string") << QVariant(QString::fromUtf8(valid)); // a hand edit
    QTest::newRow("a number") << QVariant(7);
    QTest::newRow("a plain JSON list") << QVariant(QVariantList{QStringLiteral("x")});
}

// Read as no history, silently; kept like an unreadable list before a write replaces it.
void TestHistoryService::valueOfAnotherTypeCountsAsAbsent()
{
    QFETCH(QVariant, stored);
    m_defaults->setValue(Key, stored);
    HistoryService history(*m_defaults);
    QVERIFY(history.loadHistory().isEmpty());
    // Unlike unreadable bytes, a value of another type is read as empty without any log line and
    // without a backup at load time.
    QVERIFY(sharedLogSink().messages().isEmpty());
    QVERIFY(!m_defaults->contains(HistoryService::backupKey()));

    history.addItem(item(QStringLiteral("new")));
    QCOMPARE(history.loadHistory().size(), 1);
    // The backup holds the original variant, keeping its type.
    QCOMPARE(m_defaults->value(HistoryService::backupKey()), QVariant(QVariantList{stored}));
    QCOMPARE(sharedLogSink().messages().filter(QStringLiteral("kept under")).size(), 1);
}

// A second corruption never replaces the first; the same one is kept once; the oldest go
// beyond five.
void TestHistoryService::everyDistinctUnreadableValueIsKept()
{
    HistoryService history(*m_defaults);
    // Each call overwrites the stored list with garbage and then adds an item, which makes the
    // service back up that garbage before it writes.
    const auto corruptThenAdd = [&](const QByteArray &garbage) {
        m_defaults->setValue(Key, garbage);
        history.addItem(item(QString::fromLatin1(garbage)));
    };
    const auto kept = [&] { return m_defaults->value(HistoryService::backupKey()).toList(); };
    corruptThenAdd("broken 1");
    corruptThenAdd("broken 2");
    QCOMPARE(kept(), (QVariantList{QByteArray("broken 1"), QByteArray("broken 2")}));
    corruptThenAdd("broken 1");
    // "broken 1" is already kept, so storing it again adds no second copy.
    QCOMPARE(kept(), (QVariantList{QByteArray("broken 1"), QByteArray("broken 2")}));
    for (const QByteArray garbage : {"broken 3", "broken 4", "broken 5", "broken 6"})
        corruptThenAdd(garbage);
    // After six distinct values the cap of five drops "broken 1", the oldest, and keeps the order
    // in which they were seen.
    QCOMPARE(kept(), (QVariantList{QByteArray("broken 2"), QByteArray("broken 3"), QByteArray("broken 4"),
                                   QByteArray("broken 5"), QByteArray("broken 6")}));
    QCOMPARE(history.loadHistory().size(), 1); // each corruption cost the list before it
}

void TestHistoryService::earlierSingleBackupBecomesAList()
{
    // A backup stored as a single byte array, not as a list.
    m_defaults->setValue(HistoryService::backupKey(), QByteArray("kept by an earlier build"));
    m_defaults->setValue(Key, QByteArray("broken"));
    HistoryService history(*m_defaults);
    history.addItem(item(QStringLiteral("new")));
    // The single value becomes the first entry of a list and the new backup is appended after it.
    QCOMPARE(m_defaults->value(HistoryService::backupKey()),
             QVariant(QVariantList{QByteArray("kept by an earlier build"), QByteArray("broken")}));
}

void TestHistoryService::deleteAlsoRemovesTheItemFromBackups()
{
    const QString shownId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    const QString otherId = QStringLiteral("11111111-2222-3333-4444-555555555555");
    // An entry missing its timestamp, which makes the stored list only partly readable.
    QJsonObject unreadable = object(QStringLiteral("22222222-2222-3333-4444-555555555555"), QStringLiteral("bad"));
    unreadable.remove(QStringLiteral("timestamp"));
    // An earlier backup holding only the item, one that is no JSON (and goes whole), one with
    // the id in lower case.
    const QByteArray onlyShown = json({object(shownId, QStringLiteral("shown, older copy"))});
    const QByteArray notJson = QByteArray("not json ") + shownId.toLatin1();
    const QByteArray lowerCase = json({object(shownId.toLower(), QStringLiteral("lower")), object(otherId, QStringLiteral("other"))});
    // Three backups already present: one holding only the shown item, one that is not JSON but
    // contains its id, and one with the id in lower case beside another item.
    m_defaults->setValue(HistoryService::backupKey(), QVariantList{onlyShown, notJson, lowerCase});
    const QByteArray partial = json({object(shownId, QStringLiteral("shown")), unreadable});
    m_defaults->setValue(Key, partial);

    HistoryService history(*m_defaults);
    history.addItem(item(QStringLiteral("new")));
    // The add backed up the partly readable stored value, so the backup list grows to four.
    QCOMPARE(m_defaults->value(HistoryService::backupKey()).toList().size(), 4);
    QCOMPARE(history.loadHistory().size(), 2);

    history.deleteItem(QUuid(shownId));
    QCOMPARE(history.loadHistory().size(), 1);
    const QVariantList kept = m_defaults->value(HistoryService::backupKey()).toList();
    // The backup holding only the shown item becomes empty and goes; the non-JSON one contains the
    // id and goes whole; the lower-case entry is removed from its list; and the stored list backed
    // up on the add keeps only its unreadable entry.
    QCOMPARE(kept, (QVariantList{json({object(otherId, QStringLiteral("other"))}), json({unreadable})}));
    for (const QVariant &value : kept)
        QVERIFY2(!value.toByteArray().toUpper().contains(shownId.toLatin1()), value.toByteArray().constData());

    // Deleting an id kept nowhere leaves the backups as they are.
    history.deleteItem(QUuid::createUuid());
    QCOMPARE(m_defaults->value(HistoryService::backupKey()).toList(), kept);
}

void TestHistoryService::deleteTakesAwayBackupsThatHoldTheItemWhole_data()
{
    QTest::addColumn<QVariant>("backup");
    // An invalid QVariant means the whole backup is expected to be gone.
    QTest::addColumn<QVariant>("after"); // none: taken away whole
    const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    const QString otherId = QStringLiteral("11111111-2222-3333-4444-555555555555");
    // Raw JSON cut off mid-text, so it cannot be edited entry by entry.
    const QByteArray cutWithId = R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","originalText":"the secr)";
    QTest::newRow("cut short, with its id") << QVariant(cutWithId) << QVariant();
    QTest::newRow("cut short, with its id in lower case") << QVariant(cutWithId.toLower()) << QVariant();
    QTest::newRow("cut short, as text") << QVariant(QString::fromUtf8(cutWithId)) << QVariant();
    // The id here is cut before it is complete, so only the item's text, in its quoted JSON form,
    // identifies it.
    QTest::newRow("cut short, with its text alone")
        << QVariant(QByteArray(R"([{"originalText":"the secret \"sentence\"","id":"0F8FAD5B-D9)")) << QVariant();
    QTest::newRow("a hand edit of another type")
        << QVariant(QVariantList{QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("originalText"), QStringLiteral("x")}}})
        << QVariant();
    const QByteArray other = json({object(otherId, QStringLiteral("another"))});
    // The entry's id does not decode, but its text matches, so that entry alone is removed and the
    // other is kept.
    QTest::newRow("a list entry without a readable id, holding its text")
        << QVariant(json({object(QStringLiteral("not an id"), QStringLiteral("the secret \"sentence\"")),
                          object(otherId, QStringLiteral("another"))}))
        << QVariant(other);
    // The sentence appears inside a longer text, not as the whole quoted string, so this backup is
    // expected to stay.
    const QByteArray neither = R"([{"id":"11111111-2222-3333-4444-555555555555","originalText":"not the secret \"sentence\", and more)";
    QTest::newRow("cut short, holding neither") << QVariant(neither) << QVariant(neither);
}

// Deleted means deleted: a kept value that cannot be edited entry by entry and holds the
// item's id or its text goes whole; one that does not stays as it is.
void TestHistoryService::deleteTakesAwayBackupsThatHoldTheItemWhole()
{
    QFETCH(QVariant, backup);
    QFETCH(QVariant, after);
    const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // A backup with nothing of the item, placed first to check that only the matching backup is
    // removed.
    const QByteArray unrelated = "cut short, with nothing of it";
    m_defaults->setValue(HistoryService::backupKey(), QVariantList{unrelated, backup});
    m_defaults->setValue(Key, json({object(id, QStringLiteral("the secret \"sentence\""))}));

    HistoryService history(*m_defaults);
    QCOMPARE(history.loadHistory().size(), 1);
    history.deleteItem(QUuid(id));
    QVERIFY(history.loadHistory().isEmpty());
    QCOMPARE(m_defaults->value(HistoryService::backupKey()),
             QVariant(after.isValid() ? QVariantList{unrelated, after} : QVariantList{unrelated}));
    // Gone from the file too.
    m_defaults->flush();
    QCOMPARE(UserDefaults(m_defaults->filePath()).value(HistoryService::backupKey()).toList().size(),
             after.isValid() ? 2 : 1);
}

// The stored list itself cut short, the item in it: nothing of it is kept.
void TestHistoryService::deleteFromAListCutShortKeepsNothingOfIt()
{
    const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // The live stored value is cut short but holds the id.
    m_defaults->setValue(Key, QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","originalText":"the sec)"));
    HistoryService history(*m_defaults);
    QVERIFY(history.loadHistory().isEmpty());
    sharedLogSink().clear();
    history.deleteItem(QUuid(id));
    QVERIFY(!m_defaults->contains(HistoryService::backupKey()));
    // Deleting still rewrites the list, here as an empty array, and does not back up the old value
    // since it holds the deleted item.
    QCOMPARE(m_defaults->value(Key), QVariant(QByteArray("[]")));
    QCOMPARE(sharedLogSink().messages().filter(QStringLiteral("kept under")), QStringList());
}

void TestHistoryService::clearRemovesTheBackupsToo()
{
    m_defaults->setValue(Key, QByteArray("broken"));
    HistoryService history(*m_defaults);
    // The add backs up "broken", so a backup exists before clearing.
    history.addItem(item(QStringLiteral("new")));
    QVERIFY(m_defaults->contains(HistoryService::backupKey()));
    history.clearHistory();
    QVERIFY(!m_defaults->contains(Key));
    QVERIFY(!m_defaults->contains(HistoryService::backupKey()));
    // Gone from the file, not only from this process.
    m_defaults->flush();
    QVERIFY(!UserDefaults(m_defaults->filePath()).contains(HistoryService::backupKey()));
}

void TestHistoryService::deleteRemovesEveryMatchAndAlwaysRewrites()
{
    HistoryService history(*m_defaults);
    const HistoryItem keep = item(QStringLiteral("keep"));
    HistoryItem twin = item(QStringLiteral("twin a"));
    // The copy keeps twin's id, so two stored items share it.
    HistoryItem twinCopy = twin;
    twinCopy.originalText = QStringLiteral("twin b");
    history.addItem(twin);
    history.addItem(keep);
    history.addItem(twinCopy);
    m_notifications = 0;
    sharedLogSink().clear();

    history.deleteItem(twin.id);
    QCOMPARE(history.loadHistory(), QList<HistoryItem>{keep});
    // Both items with that id go in one delete, which posts one notification.
    QCOMPARE(m_notifications, 1);

    history.deleteItem(QUuid::createUuid());
    QCOMPARE(history.loadHistory(), QList<HistoryItem>{keep});
    // Deleting an unknown id still rewrites, notifies and logs.
    QCOMPARE(m_notifications, 2);
    QCOMPARE(sharedLogSink().messages(), (QStringList{QStringLiteral("🗑\uFE0F Item deleted"), QStringLiteral("🗑\uFE0F Item deleted")}));
}

void TestHistoryService::clearRemovesTheKey()
{
    HistoryService history(*m_defaults);
    history.clearHistory();
    // Clearing an empty history still notifies.
    QCOMPARE(m_notifications, 1);
    history.addItem(item(QStringLiteral("x")));
    sharedLogSink().clear();
    history.clearHistory();
    QVERIFY(!m_defaults->contains(Key));
    QCOMPARE(sharedLogSink().messages(), QStringList{QStringLiteral("🗑\uFE0F History cleared")});
    // Clearing logs once, at info level.
    QCOMPARE(levelName(sharedLogSink().lines().first().level), QStringLiteral("info"));
    sharedLogSink().clear();
    QVERIFY(history.loadHistory().isEmpty());
    QVERIFY(sharedLogSink().messages().isEmpty());
    // Three posts: the first clear, the add and the second clear; loading posts nothing.
    QCOMPARE(m_notifications, 3);
}

namespace {
// Runs the history store in another process; its standard output.
QByteArray probe(const QStringList &arguments)
{
    QProcess process;
    // HISTORY_PROBE names the probe executable at build time; it is given the command and the file
    // path as arguments.
    process.start(QStringLiteral(HISTORY_PROBE), arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << "history probe failed:" << process.readAllStandardError();
        // On a timeout or a nonzero exit this marker is returned instead of output, so the
        // caller's comparisons fail.
        return "probe failed";
    }
    return process.readAllStandardOutput();
}

QList<HistoryItem> listedItems(const QByteArray &output)
{
    QList<HistoryItem> items;
    for (const QByteArray &line : output.split('\n')) {
        // One JSON object per line; value() throws if a line does not decode, which fails the
        // test.
        if (!line.isEmpty())
            items.append(HistoryItem::fromJson(QJsonDocument::fromJson(line).object()).value());
    }
    return items;
}
} // namespace

void TestHistoryService::survivesARestart()
{
    const QString path = m_dir.filePath(QStringLiteral("restart.json"));
    QFile::remove(path);
    QList<HistoryItem> written;
    {
        UserDefaults defaults(path);
        HistoryService history(defaults);
        // Emoji and a fractional timestamp check that text and precision survive the trip through
        // the file.
        HistoryItem translated = HistoryItem::create(QStringLiteral("hallo 👋"), QStringLiteral("hello 👋"), true,
                                                     QStringLiteral("Auto-detected"), QStringLiteral("English"));
        translated.timestamp = 787654321.123456;
        history.addItem(item(QStringLiteral("first")));
        history.addItem(translated);
        written = history.loadHistory();
    }
    // Another process reads exactly what was written.
    QCOMPARE(listedItems(probe({QStringLiteral("list"), path})), written);

    // One unreadable entry: another process adding keeps the good ones.
    {
        UserDefaults defaults(path);
        QJsonArray array = QJsonDocument::fromJson(defaults.value(Key).toByteArray()).array();
        QJsonObject broken = array.at(0).toObject();
        broken.remove(QStringLiteral("timestamp"));
        // A copy of an entry without its timestamp, so that entry alone fails to decode.
        array.append(broken);
        defaults.setValue(Key, json(array));
    }
    // The add command prints nothing when it succeeds.
    QCOMPARE(probe({QStringLiteral("add"), path, QStringLiteral("third")}), QByteArray());
    const QList<HistoryItem> after = listedItems(probe({QStringLiteral("list"), path}));
    QCOMPARE(after.size(), 3);
    QCOMPARE(after.first().originalText, QStringLiteral("third"));
    // The new item goes first, the broken copy is dropped, and the two items written earlier are
    // kept unchanged.
    QCOMPARE(after.mid(1), written);
}

QTEST_GUILESS_MAIN(TestHistoryService)
#include "tst_historyservice.moc"
