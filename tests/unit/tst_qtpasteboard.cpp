/*
 * Tests QtPasteboard over Qt's in-process clipboard. An item comes from makeItem(), and setData()
 * fills it, refusing types that are not content. writeObjects() takes ownership of the items and
 * publishes them. Reading back through firstItem() gives (type, bytes) pairs in order, minus
 * protocol targets and empty data, and string() gives the plain text as an optional. After
 * clearContents() both reads are empty, and writing an empty list returns false.
 */
#include "platform/linux/clipboard/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

using namespace quillora;
using TypedData = Pasteboard::TypedData;

// QtPasteboard over Qt's in-process clipboard (the X11 handover is covered by tst_inserttext).
class TestQtPasteboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writtenItemReadsBackByteForByte();
    void itemRefusesWhatIsNotContent_data();
    void itemRefusesWhatIsNotContent();
    void savingSkipsProtocolTypesAndEmptyData();
    void clearedHoldsNothing();
};

void TestQtPasteboard::writtenItemReadsBackByteForByte()
{
    QtPasteboard board;
    // QMimeData's own storage would parse the URI list and drop its comment line.
    const QList<TypedData> representations{
        {QStringLiteral("text/uri-list"), QByteArrayLiteral("# from a file manager\r\nfile:///tmp/a%20b\r\n")},
        {QStringLiteral("application/x-custom"), QByteArray("\x00\xff\x01\r\n", 5)},
        {QStringLiteral("text/plain"), QStringLiteral("Grüße ✓").toUtf8()},
    };
    auto item = board.makeItem();
    for (const TypedData &representation : representations)
        QVERIFY(item->setData(representation.type, representation.data));
    std::vector<std::unique_ptr<PasteboardItem>> items;
    items.push_back(std::move(item));

    // The vector is moved in, so the board owns the items from here on.
    QVERIFY(board.writeObjects(std::move(items)));

    // The list comparison also requires the types to come back in the order they were written.
    QCOMPARE(board.firstItem(), representations);
    // string() decodes the text/plain bytes as UTF-8.
    QCOMPARE(board.string(), QStringLiteral("Grüße ✓"));
}

void TestQtPasteboard::itemRefusesWhatIsNotContent_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("html") << QStringLiteral("text/html") << true;
    // X target names without a slash are accepted as content types.
    QTest::newRow("an X target name") << QStringLiteral("UTF8_STRING") << true;
    QTest::newRow("TARGETS") << QStringLiteral("TARGETS") << false;
    QTest::newRow("TIMESTAMP") << QStringLiteral("TIMESTAMP") << false;
    QTest::newRow("MULTIPLE") << QStringLiteral("MULTIPLE") << false;
    QTest::newRow("Qt's image handle") << QStringLiteral("application/x-qt-image") << false;
    QTest::newRow("empty") << QString() << false;
    // A type name that cannot be written in Latin-1 is refused.
    QTest::newRow("not Latin-1") << QStringLiteral("text/x-日本") << false;
}

void TestQtPasteboard::itemRefusesWhatIsNotContent()
{
    QFETCH(QString, type);
    QFETCH(bool, accepted);
    QtPasteboard board;
    QCOMPARE(board.makeItem()->setData(type, QByteArrayLiteral("data")), accepted);
}

void TestQtPasteboard::savingSkipsProtocolTypesAndEmptyData()
{
    // What another owner's content looks like through Qt on X11: the protocol targets listed
    // among the types.
    auto *foreign = new QMimeData;
    foreign->setData(QStringLiteral("TARGETS"), QByteArrayLiteral("\x01\x02\x03\x04"));
    foreign->setData(QStringLiteral("text/html"), QByteArrayLiteral("<i>x</i>"));
    foreign->setData(QStringLiteral("application/x-empty"), QByteArray());
    foreign->setData(QStringLiteral("TIMESTAMP"), QByteArrayLiteral("\x05\x06\x07\x08"));
    foreign->setData(QStringLiteral("text/plain"), QByteArrayLiteral("x"));
    // The clipboard takes ownership of the mime data; the board is created afterwards and reads
    // what is there.
    QGuiApplication::clipboard()->setMimeData(foreign);
    QtPasteboard board;

    // TARGETS, TIMESTAMP and the empty entry are dropped; html and plain keep their order.
    QCOMPARE(board.firstItem(), (QList<TypedData>{{QStringLiteral("text/html"), QByteArrayLiteral("<i>x</i>")},
                                                  {QStringLiteral("text/plain"), QByteArrayLiteral("x")}}));
    QCOMPARE(board.string(), QStringLiteral("x"));
}

void TestQtPasteboard::clearedHoldsNothing()
{
    QtPasteboard board;
    QVERIFY(board.setString(QStringLiteral("dictated")));
    QCOMPARE(board.string(), QStringLiteral("dictated"));

    board.clearContents();

    QVERIFY(board.firstItem().isEmpty());
    // After clearing, string() returns no value at all, not an empty string.
    QCOMPARE(board.string(), std::nullopt);
    // Nothing to write: refused rather than clearing.
    QVERIFY(!board.writeObjects({}));
}

QTEST_MAIN(TestQtPasteboard)
#include "tst_qtpasteboard.moc"
