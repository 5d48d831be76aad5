// A separate application to paste into: one focused line edit. Commands on standard input,
// one per line: "text" prints the edit's text as hex UTF-8, "clear" empties it, "changed"
// prints when the text last changed (CLOCK_MONOTONIC nanoseconds, 0: not yet), "presses"
// how many mouse buttons were pressed on it. Prints
// "ready <window id>" once its window is on screen, and the text again when input ends.
#include "StdinLines.h"

#include <QApplication>
#include <QLineEdit>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>

using quillora::test::StdinLines;

static void reply(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("paste target"));
    edit.resize(480, 40);
    edit.show();
    edit.setFocus();

    auto printText = [&edit] { reply("text " + edit.text().toUtf8().toHex()); };
    // The steady clock is CLOCK_MONOTONIC: other processes can compare against it.
    qint64 changedAt = 0;
    QObject::connect(&edit, &QLineEdit::textChanged, [&changedAt] {
        changedAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    });
    // Counts the presses that reach the edit (for clicks meant to pass through other windows).
    int presses = 0;
    class PressCounter final : public QObject {
    public:
        explicit PressCounter(int &count) : m_count(count) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            // A quick second press comes as a double click.
            if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
                ++m_count;
            return false;
        }

    private:
        int &m_count;
    } counter(presses);
    edit.installEventFilter(&counter);

    StdinLines input([&](const QByteArray *line) {
        if (!line) {
            printText();
            app.quit();
        } else if (*line == "text") {
            printText();
        } else if (*line == "clear") {
            edit.clear();
            changedAt = 0;
            reply("cleared");
        } else if (*line == "changed") {
            reply("changed " + QByteArray::number(changedAt));
        } else if (*line == "presses") {
            reply("presses " + QByteArray::number(presses));
        }
    });

    QTimer exposure;
    QObject::connect(&exposure, &QTimer::timeout, [&] {
        if (edit.windowHandle() && edit.windowHandle()->isExposed()) {
            exposure.stop();
            reply("ready " + QByteArray::number(edit.winId()));
        }
    });
    exposure.start(10);
    return app.exec();
}
