#pragma once

#include "MemoryLogSink.h"
#include "PasteTarget.h"

#include "services/keyboard/ClipboardPaster.h"
#include "services/keyboard/KeyboardService.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QString>
#include <QTest>

#include <chrono>
#include <functional>

namespace quillora::test {

// The app's insertion path types `text` into the focused target and says so: a terminal
// writes what it got to `out`, another target shows it in `fieldText()`. Check
// QTest::currentTestFailed() afterwards.
inline void checkTypedInto(ClipboardPaster *paster, const QString &text, bool terminal, const QString &out,
                           const std::function<QString()> &fieldText)
{
    KeyboardService service(nullptr, paster);
    QVERIFY(QCoro::waitFor(service.insertText(text)));

    QVERIFY2(sharedLogSink().messages().contains(QStringLiteral("✅ Text inserted")),
             qPrintable(sharedLogSink().messages().join(u'\n')));
    if (terminal) {
        QVERIFY(spinUntil([&] { return QFile::exists(out); }));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), text);
    } else {
        // The target has fetched the text; putting it in may take it a moment more.
        spinUntil([&] { return fieldText() == text; }, std::chrono::seconds(10));
        QCOMPARE(fieldText(), text);
    }
}

} // namespace quillora::test
