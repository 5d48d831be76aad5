// The history window with a full history (100 entries) of which 20 are long texts, as
// translations of pasted texts are: how long it takes to open (built, shown, exposed and
// drawn once) and how long one resize step takes (the new size applied, laid out and drawn),
// beside the same window over short entries only. Long entries of 5,075 and 50,750
// characters, in English and in Hebrew.
#include "FakePasteboard.h"

#include "app/history/HistoryWindow.h"
#include "foundation/UserDefaults.h"
#include "services/history/HistoryService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace quillora;

namespace {

// Entries / LongEntries sets the spacing of the long entries: every 5th one, starting at index 0.
constexpr int Entries = 100;
constexpr int LongEntries = 20;
// Opens is odd, so the median open is the middle of five values; ResizeSteps is even, so the
// resize median is the mean of the 20th and 21st times.
constexpr int Opens = 5;
constexpr int ResizeSteps = 40;

struct Case {
    const char *name;
    QString longText; // empty: short entries only
};

// Times in milliseconds for one case; firstOpen is the first open alone, and open is the median
// over all opens.
struct Figures {
    double firstOpen = 0;
    double open = 0;
    double resize = 0;
    double resizeMax = 0;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double milliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Repeats the sentence one more time than whole copies fit, then cuts it to length: the
// 65-character English sentence with 5,075 gives 79 copies, or 5,135 characters, truncated to
// exactly 78 sentences.
QString ofLength(const QString &sentence, qsizetype length)
{
    QString text = sentence.repeated(length / sentence.size() + 1);
    text.truncate(length);
    return text;
}

// Every call builds a new window, so each timed open includes its construction.
std::unique_ptr<HistoryWindow> makeWindow(UserDefaults &defaults)
{
    QStringList journal;
    HistoryViewModel::Dependencies dependencies;
    dependencies.defaults = &defaults;
    dependencies.pasteboard = std::make_unique<test::FakePasteboard>(&journal);
    return std::make_unique<HistoryWindow>(std::move(dependencies));
}

// Until the window has the size asked for, then its layout and one drawing of all of it.
bool settle(HistoryWindow &window, QSize size)
{
    QElapsedTimer limit;
    limit.start();
    // Pumps events in slices of at most 5 ms until the window reports the requested size; after 5
    // s the caller gets false and the case fails.
    while (window.size() != size) {
        if (limit.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Runs pending layout requests now and paints synchronously, so the timer stops after layout
    // and drawing have happened rather than when they are only scheduled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window.repaint();
    return true;
}

std::optional<Figures> measure(const Case &benchCase)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    HistoryService store(defaults);
    for (int i = 0; i < Entries; ++i) {
        // With 100 entries and 20 long ones, indexes 0, 5, ..., 95 get the long text; an empty
        // longText makes every entry short.
        const bool isLong = !benchCase.longText.isEmpty() && i % (Entries / LongEntries) == 0;
        store.addItem(HistoryItem::create(isLong ? benchCase.longText : QStringLiteral("Entry %1: buy milk and call Anna").arg(i),
                                          std::nullopt, false, std::nullopt, std::nullopt));
    }
    // The store must hold exactly 100 items, or the figures would not describe a full history.
    if (store.loadHistory().size() != Entries)
        return std::nullopt;

    Figures figures;
    QList<double> opens;
    for (int round = 0; round < Opens; ++round) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<HistoryWindow> window = makeWindow(defaults);
        window->show();
        // Settling at the window's own size skips the wait and only forces one layout and one
        // paint.
        if (!QTest::qWaitForWindowExposed(window.get()) || !settle(*window, window->size()))
            return std::nullopt;
        opens.append(milliseconds(timer));
        // A window that shows a different row count than the history makes the case fail.
        if (window->rows().size() != Entries)
            return std::nullopt;
    }
    figures.firstOpen = opens.first();
    figures.open = median(opens);

    std::unique_ptr<HistoryWindow> window = makeWindow(defaults);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()) || !settle(*window, window->size()))
        return std::nullopt;
    // Wider and back, 10 pixels a step, as a drag of the window's edge gives.
    QList<double> steps;
    const QSize start = window->size();
    for (int step = 0; step < ResizeSteps; ++step) {
        // Steps 0 to 19 grow the offset from 10 to 200 px, and steps 20 to 39 shrink it from 190
        // back to 0, so the last step restores the starting size; the height grows half as much,
        // 100 px at the widest.
        const int offset = step < ResizeSteps / 2 ? (step + 1) * 10 : (ResizeSteps - step - 1) * 10;
        const QSize size(start.width() + offset, start.height() + offset / 2);
        QElapsedTimer timer;
        timer.start();
        // The timer covers the resize request, the wait for the new size, and one layout and
        // paint.
        window->resize(size);
        if (!settle(*window, size))
            return std::nullopt;
        steps.append(milliseconds(timer));
    }
    figures.resize = median(steps);
    figures.resizeMax = *std::max_element(steps.begin(), steps.end());
    return figures;
}

QString machine()
{
    QString model;
    QFile cpu(QStringLiteral("/proc/cpuinfo"));
    if (cpu.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpu.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                model = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
                break;
            }
        }
    }
    QString load;
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        load = QString::fromUtf8(loadavg.readAll().trimmed());
    // The int fills %1, then the three strings fill %2 to %4; the model and the load stay empty
    // when their files can't be read.
    return QStringLiteral("%1 processors, %2; load average %3; platform %4")
        .arg(QThread::idealThreadCount())
        .arg(model, load, QGuiApplication::platformName());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::printf("%s\n", qPrintable(machine()));
    std::printf("%d entries, %d of them long; open: median of %d (first); resize: median and max of %d steps\n\n",
                Entries, LongEntries, Opens, ResizeSteps);

    const QString english = QStringLiteral("Remind me to water the plants on the balcony before the weekend. ");
    const QString hebrew = QStringLiteral("להשקות את העציצים במרפסת לפני סוף השבוע ולבקש מהשכנים לעזור. ");
    const QList<Case> cases{
        {"short entries only", QString()},
        {"20 x 5,075 chars", ofLength(english, 5075)},
        {"20 x 50,750 chars", ofLength(english, 50750)},
        {"20 x 50,750 chars, Hebrew", ofLength(hebrew, 50750)},
    };
    std::printf("%-28s %12s %12s %12s %12s %10s %10s\n", "case", "open ms", "(first)", "resize ms", "(max)",
                "open x", "resize x");
    std::optional<Figures> shortFigures;
    for (const Case &benchCase : cases) {
        const std::optional<Figures> figures = measure(benchCase);
        if (!figures) {
            std::fprintf(stderr, "%s: the window did not come up as expected\n", benchCase.name);
            return 1;
        }
        // The first case, short entries only, is the baseline: its row shows 1.00 in both ratio
        // columns, and every later row is divided by it.
        if (!shortFigures)
            shortFigures = figures;
        std::printf("%-28s %12.1f %12.1f %12.2f %12.2f %10.2f %10.2f\n", benchCase.name, figures->open, figures->firstOpen,
                    figures->resize, figures->resizeMax, figures->open / shortFigures->open,
                    figures->resize / shortFigures->resize);
        // Each row is flushed as soon as its case is measured.
        std::fflush(stdout);
    }
    return 0;
}
