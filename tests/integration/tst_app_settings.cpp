// The settings window of the built `quillora`, used as a user does in the private test
// desktop: opened from the tray menu, its panes picked in the sidebar, the user's OpenAI key
// typed, saved into the real keyring and deleted, and the diagnostic report saved through the
// file dialog. The test sees only what a desktop sees: X windows and their pixels, D-Bus, files
// and the keyring.
#include "TaskOutcome.h"
#include "DictationFixture.h"
#include "MissingComponent.h"
#include "RunningApp.h"

#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {
// The window's layout: a fixed size, the sidebar of this width at its left, its rows one
// under the other with this gap between them.
constexpr QSize WindowSize(900, 650);
constexpr int SidebarWidth = 220;
constexpr int RowGap = 4;
constexpr int PaneCount = 7;
constexpr int ApiKeysRow = 4;
constexpr int AboutRow = 6;
} // namespace

class tst_AppSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void opensOnceFromTheTray();
    void switchesEveryPane();
    void savesAndDeletesTheKey();
    void exportsTheFullLog();
    void clickingTheShownRowKeepsItsPane();

private:
    // The window's picture once it has stopped changing (and, given `ready`, once it shows
    // what `ready` waits for); null when it never did.
    QImage settledGrab(const std::function<bool(const QImage &)> &ready = {});
    // The highlighted row of the sidebar in a picture of the window.
    static std::optional<QRect> highlightedRow(const QImage &grab);
    // The middle of the sidebar row at `index` (0 is the top row).
    QPoint rowCentre(int index) const;
    // Picks the row at `index` and waits until it is highlighted; the window's picture then.
    QImage pickRow(int index);
    static QImage paneOf(const QImage &grab);
    // Where a pane shows red (a destructive button's title); none when it shows none.
    static std::optional<QRect> redArea(const QImage &pane);
    // Presses and releases `keys` (xdotool's names, "shift+Tab") `times` times.
    bool press(const char *keys, int times = 1);
    bool type(const QString &text);
    // Moves the pointer to `point` of the window.
    bool pointAt(QPoint point);
    void saveGrab(const QImage &grab, const QString &name);
    // The user's OpenAI key in the keyring; none when there is none.
    static std::optional<QString> storedKey();

    RunningApp m_app;
    HttpTestServer *m_server = nullptr;
    Window m_window = None;
    QRect m_firstRow;
    QImage m_opening;
    QImage m_about;
};

void tst_AppSettings::initTestCase()
{
    if (!RunningApp::desktopAvailable())
        QUILLORA_MISSING_COMPONENT("needs an X server (DISPLAY), the xcb platform, xdotool, openbox and xprop");
    if (qEnvironmentVariableIsEmpty("QUILLORA_PRIVATE_KEYRING"))
        QUILLORA_MISSING_COMPONENT("needs the private keyring of with-keyring.sh");

    // Every origin, the update feed included, at a server of this test.
    m_server = new HttpTestServer(this);
    const QByteArray feed = R"({"version": "0.0.1", "downloadPage": "https://127.0.0.1/"})";
    m_server->setResponse("/updates/linux.json", HttpTestServer::Response::json(200, feed));
    UserDefaults defaults(m_app.settingsPath());
    DictationFixture::writeSettings(defaults, *m_server);
    defaults.setValue(QStringLiteral("updateFeedURL"), m_server->url(QStringLiteral("/updates/linux.json")).toString());
    // No key of the user's yet.
    QCOMPARE(storedKey(), std::nullopt);

    QVERIFY(m_app.startDesktop(QStringLiteral(PASTE_TARGET_PATH), QStringLiteral(SNI_WATCHER_PATH)));
    QVERIFY(QDir().mkpath(m_app.path(QStringLiteral("grabs"))));
}

QImage tst_AppSettings::settledGrab(const std::function<bool(const QImage &)> &ready)
{
    QImage previous;
    const bool settled = spinUntil([&] {
        // Two pictures apart by a while and alike: the window has drawn what it had to draw.
        QTest::qWait(250);
        const QImage now = m_app.grab(m_window);
        const bool same = !now.isNull() && now == previous && (!ready || ready(now));
        previous = now;
        return same;
    });
    return settled ? previous : QImage();
}

std::optional<QRect> tst_AppSettings::highlightedRow(const QImage &grab)
{
    if (grab.isNull())
        return std::nullopt;
    // Down the sidebar, clear of the rows' rounded corners and of their titles: the sidebar's
    // colour, two dividers and the highlighted row.
    const int x = SidebarWidth - 20;
    QHash<QRgb, int> counts;
    for (int y = 0; y < grab.height(); ++y)
        ++counts[grab.pixel(x, y)];
    const QRgb background = std::max_element(counts.cbegin(), counts.cend()).key();
    std::optional<QRect> row;
    int top = -1;
    for (int y = 0; y <= grab.height(); ++y) {
        const bool other = y < grab.height() && grab.pixel(x, y) != background;
        if (other && top < 0)
            top = y;
        if (!other && top >= 0) {
            if (y - top > (row ? row->height() : 10))
                row = QRect(0, top, SidebarWidth, y - top);
            top = -1;
        }
    }
    return row;
}

QPoint tst_AppSettings::rowCentre(int index) const
{
    return QPoint(SidebarWidth / 2, m_firstRow.center().y() + index * (m_firstRow.height() + RowGap));
}

QImage tst_AppSettings::pickRow(int index)
{
    if (!m_app.click(m_window, rowCentre(index)))
        return {};
    const int top = m_firstRow.top() + index * (m_firstRow.height() + RowGap);
    return settledGrab([&](const QImage &grab) {
        const std::optional<QRect> row = highlightedRow(grab);
        return row && row->top() == top && row->height() == m_firstRow.height();
    });
}

QImage tst_AppSettings::paneOf(const QImage &grab)
{
    // Right of the sidebar and of the line beside it.
    return grab.copy(SidebarWidth + 4, 0, grab.width() - SidebarWidth - 4, grab.height());
}

std::optional<QRect> tst_AppSettings::redArea(const QImage &pane)
{
    QRect area;
    for (int y = 0; y < pane.height(); ++y) {
        for (int x = 0; x < pane.width(); ++x) {
            const QColor colour(pane.pixel(x, y));
            if (colour.red() > 150 && colour.green() < 90 && colour.blue() < 90)
                area |= QRect(x, y, 1, 1);
        }
    }
    return area.isEmpty() ? std::nullopt : std::optional<QRect>(area);
}

bool tst_AppSettings::press(const char *keys, int times)
{
    QStringList arguments{QStringLiteral("key")};
    for (int i = 0; i < times; ++i)
        arguments << QString::fromLatin1(keys);
    return bool(runProgram(QStringLiteral("xdotool"), arguments));
}

bool tst_AppSettings::type(const QString &text)
{
    return bool(runProgram(QStringLiteral("xdotool"), {QStringLiteral("type"), text}));
}

void tst_AppSettings::saveGrab(const QImage &grab, const QString &name)
{
    grab.save(m_app.path(QStringLiteral("grabs/") + name + QStringLiteral(".png")));
}

std::optional<QString> tst_AppSettings::storedKey()
{
    // What the app's process stored: read from the keyring, never from what this process kept.
    KeychainService keychain;
    keychain.forget();
    try {
        return quillora::test::await(keychain.retrieve());
    } catch (const KeychainError &) {
        return std::nullopt;
    }
}

void tst_AppSettings::opensOnceFromTheTray()
{
    QVERIFY(m_app.start(QStringLiteral(QUILLORA_PATH)));
    QCOMPARE(m_app.visibleWindows(), QList<Window>());

    QVERIFY(m_app.clickMenuRow(QStringLiteral("Settings")));
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().size() == 1; }));
    m_window = m_app.visibleWindows().constFirst();
    QVERIFY(spinUntil([&] { return m_app.focusedWindow() == m_window; }));
    QCOMPARE(runProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::number(m_window)}),
             QByteArray("Quillora Settings\n"));
    m_opening = settledGrab();
    QCOMPARE(m_opening.size(), WindowSize);
    saveGrab(m_opening, QStringLiteral("opening"));
    // One row is highlighted, the top one (the last test picks it again and finds this pane);
    // the others lie under it.
    const std::optional<QRect> row = highlightedRow(m_opening);
    QVERIFY(row);
    m_firstRow = *row;

    // Another application takes the focus; Settings again brings the same window back.
    QVERIFY(m_app.focusTarget());
    QCOMPARE(m_app.focusedWindow(), Window(m_app.targetWindow().toULong()));
    QVERIFY(m_app.clickMenuRow(QStringLiteral("Settings")));
    QVERIFY(spinUntil([&] { return m_app.focusedWindow() == m_window; }));
    QCOMPARE(m_app.visibleWindows(), QList<Window>{m_window});
}

void tst_AppSettings::switchesEveryPane()
{
    QVERIFY(m_window != None);
    QList<QImage> panes{paneOf(m_opening)};
    for (int index = 1; index < PaneCount; ++index) {
        const QImage grab = pickRow(index);
        QVERIFY2(!grab.isNull(), qPrintable(QStringLiteral("row %1 was not highlighted").arg(index)));
        saveGrab(grab, QStringLiteral("pane-%1").arg(index));
        panes << paneOf(grab);
        if (index == AboutRow)
            m_about = grab;
    }
    for (int a = 0; a < PaneCount; ++a) {
        for (int b = a + 1; b < PaneCount; ++b)
            QVERIFY2(panes.at(a) != panes.at(b),
                     qPrintable(QStringLiteral("panes %1 and %2 look alike").arg(a).arg(b)));
    }
    // Back to the top row: the pane the window opened on.
    const QImage first = pickRow(0);
    QCOMPARE(paneOf(first), panes.constFirst());
}

void tst_AppSettings::savesAndDeletesTheKey()
{
    QVERIFY(m_window != None);
    QVERIFY(!pickRow(ApiKeysRow).isNull());
    // The click on the row left the focus with the sidebar (its scroll area); from there the
    // tab chain runs through the seven rows, the pane's scroll area, its "Use Personal API
    // Key" switch (on until a key is deleted), then the key field.
    QVERIFY(press("Tab", PaneCount + 3));
    const QString key = QStringLiteral("sk-test-") + QString::number(QRandomGenerator::global()->generate64(), 16);
    QVERIFY(type(key));
    // The eye button, then Save Key.
    QVERIFY(press("Tab", 2));
    QVERIFY(press("space"));
    QVERIFY(spinUntil([&] { return storedKey() == key; }));
    // The key stays in the keyring: not in the settings file, not in the log.
    QFile settings(m_app.settingsPath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(!settings.readAll().contains(key.toUtf8()));
    QVERIFY(!m_app.logMessages().join(QLatin1Char('\n')).contains(key));
    // Once the confirmation has shown, the stored key's buttons: Delete Key is the red one.
    std::optional<QRect> deleteButton;
    const QImage stored = settledGrab([&](const QImage &grab) {
        deleteButton = redArea(paneOf(grab));
        return deleteButton.has_value();
    });
    saveGrab(stored, QStringLiteral("key-stored"));
    QVERIFY(deleteButton);
    QVERIFY(m_app.click(m_window, deleteButton->center() + QPoint(SidebarWidth + 4, 0)));
    QVERIFY(spinUntil([&] { return !storedKey(); }));
    saveGrab(settledGrab(), QStringLiteral("key-deleted"));
}

void tst_AppSettings::exportsTheFullLog()
{
    QVERIFY(m_window != None);
    QVERIFY(!pickRow(AboutRow).isNull());
    // Export Full Log is the pane's last control, so the last of the window's tab chain: one
    // step back from the sidebar, which the click on the row left with the focus.
    QVERIFY(press("shift+Tab"));
    const QStringList logged = m_app.logMessages();
    QVERIFY(logged.contains(QStringLiteral("✅ Quillora ready - Hold Fn to record")));
    const QDateTime pressed = QDateTime::currentDateTime();
    QVERIFY(press("space"));

    // The save dialog, a window of its own.
    Window dialog = None;
    QVERIFY(spinUntil([&] {
        const QList<Window> windows = m_app.visibleWindows();
        if (windows.size() != 2)
            return false;
        dialog = windows.at(windows.at(0) == m_window ? 1 : 0);
        return m_app.focusedWindow() == dialog;
    }));
    saveGrab(m_app.grab(dialog), QStringLiteral("export-dialog"));
    // It belongs to the settings window.
    const std::optional<QByteArray> owner = runProgram(
        QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(dialog), QStringLiteral("WM_TRANSIENT_FOR")});
    QVERIFY(owner);
    QCOMPARE(Window(QString::fromLatin1(owner->trimmed()).section(u' ', -1).toULong(nullptr, 16)), m_window);

    // The proposed name stays; the folder is typed in front of it.
    const QString folder = m_app.path(QStringLiteral("export"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(press("Home"));
    QVERIFY(type(folder + QLatin1Char('/')));
    QVERIFY(press("Return"));
    QStringList files;
    QVERIFY(spinUntil([&] {
        files = QDir(folder).entryList(QDir::Files);
        return !files.isEmpty();
    }));
    const QDateTime written = QDateTime::currentDateTime();
    QVERIFY(spinUntil([&] { return m_app.visibleWindows() == QList<Window>{m_window}; }));
    QCOMPARE(files.size(), 1);

    // Named after the minute of the export, in digits whatever the locale.
    const QRegularExpression proposed(QStringLiteral(R"(^Quillora-diagnostics-(\d{4}-\d\d-\d\d-\d{4})\.log$)"));
    const QRegularExpressionMatch name = proposed.match(files.first());
    QVERIFY2(name.hasMatch(), qPrintable(files.first()));
    const QDateTime named = QDateTime::fromString(name.captured(1), QStringLiteral("yyyy-MM-dd-HHmm"));
    QVERIFY2(named.isValid(), qPrintable(name.captured(1)));
    QVERIFY(named.addSecs(60) > pressed && named <= written);

    QFile report(QDir(folder).filePath(files.first()));
    QCOMPARE(report.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                     | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QVERIFY(report.open(QIODevice::ReadOnly));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(report.readAll());
    QVERIFY(!utf8.hasError());
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : {QStringLiteral("Quillora Diagnostic Report"), QStringLiteral("SYSTEM INFO"),
                                QStringLiteral("Engine: Cloud"), QStringLiteral("Account: Not signed in"),
                                QStringLiteral("Personal API Key: Not set"),
                                QStringLiteral("Input Device: System Default"),
                                QStringLiteral("RECENT LOGS (last 30 min)"), QStringLiteral("End of report")})
        QVERIFY2(lines.contains(line), qPrintable(line));
    // Every line this run had logged before the export, in order, each with its time, level
    // and category.
    const QRegularExpression entry(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[[A-Z]+\] \[[^\]]+\] (.*)$)"));
    QStringList exported;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = entry.match(line);
        if (match.hasMatch())
            exported << match.captured(1);
    }
    QCOMPARE(exported.mid(0, logged.size()), logged);
}

void tst_AppSettings::clickingTheShownRowKeepsItsPane()
{
    QVERIFY(m_window != None);
    // The About pane, taller than the window, scrolled down by the wheel: a pane built anew
    // would show its top.
    QVERIFY(!pickRow(0).isNull());
    QVERIFY(!pickRow(AboutRow).isNull());
    const QPoint inPane(SidebarWidth + (WindowSize.width() - SidebarWidth) / 2, WindowSize.height() / 2);
    QVERIFY(pointAt(inPane));
    QVERIFY(runProgram(QStringLiteral("xdotool"),
                       {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("5"), QStringLiteral("5")}));
    QVERIFY(pointAt(rowCentre(PaneCount + 1)));
    const QImage scrolled = settledGrab([&](const QImage &grab) { return paneOf(grab) != paneOf(m_about); });
    QVERIFY(!scrolled.isNull());
    saveGrab(scrolled, QStringLiteral("about-scrolled"));

    QVERIFY(m_app.click(m_window, rowCentre(AboutRow)));
    // The pointer moves on after the click, over the row above: once that row shows the
    // pointer, the click has been handled.
    QVERIFY(pointAt(rowCentre(AboutRow - 1)));
    const QImage after = settledGrab([&](const QImage &grab) { return grab != scrolled; });
    QVERIFY(!after.isNull());
    saveGrab(after, QStringLiteral("about-clicked-again"));
    QCOMPARE(paneOf(after), paneOf(scrolled));
}

bool tst_AppSettings::pointAt(QPoint point)
{
    return bool(runProgram(QStringLiteral("xdotool"),
                           {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(m_window),
                            QString::number(point.x()), QString::number(point.y())}));
}

QTEST_MAIN(tst_AppSettings)
#include "tst_app_settings.moc"
