/*
 * Checks how the tray icon is drawn and shown. menuBarIconColor picks a colour from a palette,
 * menuBarIconImage renders the 18-point shape for a RecordingState at a device pixel ratio, and
 * menuBarIcon wraps that rendering in the QIcon the tray is given. The pixel checks sample fixed
 * points (hole centres, body, outside), and a flood fill counts the enclosed holes. The TrayIcon
 * tests use FakeTrayHost to check three things: the icon follows the state and the palette, a
 * missing host brings up NoTrayWindow after a grace period, and a host that appears later gets
 * exactly one QSystemTrayIcon.
 */
#include "app/tray/MenuBarIcon.h"
#include "app/tray/NoTrayWindow.h"
#include "app/tray/TrayIcon.h"
#include "viewmodels/RecordingState.h"

#include "FakeTrayHost.h"
#include "MemoryLogSink.h"
#include "MenuBarFixture.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {
using Points = QList<QPointF>;

// Hole centres in points, as the icon's geometry puts them.
const Points BarCentres{{5.5, 6.5}, {9, 6.5}, {12.5, 6.5}};
const Points DotCentres{{4.5, 6.5}, {9, 6.5}, {13.5, 6.5}};
// Both mark holes lie on the centre line x = 9, one above the other, which is why the error row
// expects a hole count of 2.
const Points MarkCentres{{9, 8}, {9, 13}};
// The bubble's body between and around the holes, and the tail.
const Points BubbleBody{{2.5, 6.5}, {7.25, 6.5}, {10.75, 6.5}, {15.5, 6.5}, {9, 1.75}, {9, 11.25}, {9, 13.5}};
// Inside the warning triangle, beside its mark.
const Points TriangleBody{{9, 3.5}, {6, 13.5}, {12, 13.5}, {4, 14.5}, {14, 14.5}};
// Outside both shapes.
const Points Outside{{0.25, 0.25}, {17.75, 0.25}, {0.25, 17.75}, {17.75, 17.75}, {3, 16.75}, {14, 16.75}};

// Only Window and WindowText are set, the two roles the colour rows vary; every other role keeps
// QPalette's default.
QPalette palette(const QColor &window, const QColor &text)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

// The text colours of these two palettes are what colourFromThePalette expects back unchanged.
QPalette lightPalette()
{
    return palette(QColor(0xf0, 0xf0, 0xf0), QColor(0x1e, 0x1e, 0x1e));
}

QPalette darkPalette()
{
    return palette(QColor(0x2b, 0x2b, 0x2b), QColor(0xe6, 0xe6, 0xe6));
}

// The pixel that holds the point.
QColor at(const QImage &image, QPointF point)
{
    // Points become pixels through the image's own ratio, and int() truncates. At ratio 2 the
    // point (5.5, 6.5) reads pixel (11, 13); at ratio 1 it reads (5, 6).
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(int(point.x() * ratio), int(point.y() * ratio));
}

// Transparent regions that do not reach the image's edge: the holes cut into the shape.
int enclosedHoles(const QImage &image)
{
    // Each transparent region is filled once, and it counts as a hole only when none of its pixels
    // lies on the image border.
    const int w = image.width();
    const int h = image.height();
    // For each pixel, region holds the index of the pixel that started its component, or -1 while
    // the pixel is unvisited. A visited pixel is therefore never filled a second time.
    QList<int> region(w * h, -1);
    // The 128 threshold puts half-covered antialiased pixels on the opaque side, so soft edges do
    // not join a hole to the outside.
    const auto clear = [&](int x, int y) { return image.pixelColor(x, y).alpha() < 128; };
    int holes = 0;
    // The scan runs in row-major order; every clear pixel not yet reached starts a new component.
    for (int start = 0; start < w * h; ++start) {
        if (region[start] != -1 || !clear(start % w, start / w))
            continue;
        bool reachesEdge = false;
        // An explicit stack does the fill depth first, so a large transparent area needs no
        // recursion.
        QList<int> stack{start};
        region[start] = start;
        while (!stack.isEmpty()) {
            const int index = stack.takeLast();
            const int x = index % w;
            const int y = index / w;
            // A component that touches any border is the background around the shape, not a hole.
            reachesEdge = reachesEdge || x == 0 || y == 0 || x == w - 1 || y == h - 1;
            // The fill uses four neighbours only, so two holes that meet only at a corner stay
            // separate regions.
            for (const auto &[dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                const int nx = x + dx;
                const int ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || region[ny * w + nx] != -1 || !clear(nx, ny))
                    continue;
                // Marking a pixel before pushing it means each pixel goes on the stack at most
                // once.
                region[ny * w + nx] = start;
                stack.append(ny * w + nx);
            }
        }
        if (!reachesEdge)
            ++holes;
    }
    return holes;
}

// The image's pixels alone, for comparing.
QImage pixels(QImage image)
{
    // Forcing ratio 1 and one format lets two images compare equal whenever their pixels match,
    // whatever ratio or format they came with.
    image.setDevicePixelRatio(1);
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage pixmapOf(const QIcon &icon, int side)
{
    // The ratio is fixed at 1, so side is in pixels: side 36 yields the 2x rendering as a plain 36
    // by 36 image.
    return pixels(icon.pixmap(QSize(side, side), 1.0).toImage());
}
} // namespace

class TestMenuBarIcon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Creates the shared log sink before any test so that it already exists when tray code logs.
    void initTestCase() { sharedLogSink(); }
    // trayIconFollowsStateAndPalette switches the application to the dark palette, so every test
    // starts again from the light one.
    void init() { QApplication::setPalette(lightPalette()); }

    void colourFromThePalette_data();
    void colourFromThePalette();
    void shapes_data();
    void shapes();
    void recordingBarsReachFurther_data();
    void recordingBarsReachFurther();
    void errorIgnoresTheMessage();
    void noGraphicsContext();
    void trayIconFollowsStateAndPalette();
    void noTrayHostShowsTheNoTrayWindow();
    void trayHostComesLater_data();
    void trayHostComesLater();
};

// Readable text keeps its own colour. Dim text on a dark window and pale text on a light one fall
// back to white and black. Text with alpha 90 comes back opaque.
void TestMenuBarIcon::colourFromThePalette_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("light theme: its dark text") << lightPalette() << QColor(0x1e, 0x1e, 0x1e);
    QTest::newRow("dark theme: its light text") << darkPalette() << QColor(0xe6, 0xe6, 0xe6);
    QTest::newRow("dark theme, dim text: white")
        << palette(QColor(0x30, 0x30, 0x30), QColor(0x50, 0x50, 0x50)) << QColor(Qt::white);
    QTest::newRow("light theme, pale text: black")
        << palette(QColor(0xe0, 0xe0, 0xe0), QColor(0xc0, 0xc0, 0xc0)) << QColor(Qt::black);
    QTest::newRow("translucent text: made opaque")
        << palette(QColor(0x20, 0x20, 0x20), QColor(255, 255, 255, 90)) << QColor(Qt::white);
}

void TestMenuBarIcon::colourFromThePalette()
{
    QFETCH(QPalette, palette);
    QFETCH(QColor, expected);
    // Every expected colour is fully opaque, so this comparison also checks that the alpha has
    // been raised to 255.
    QCOMPARE(menuBarIconColor(palette), expected);
}

void TestMenuBarIcon::shapes_data()
{
    QTest::addColumn<RecordingState>("state");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<Points>("holes");
    QTest::addColumn<Points>("body");
    QTest::addColumn<int>("holeCount");

    // Idle and recording share hole centres because only the length of the bars differs; the error
    // triangle has 2 holes against the bubble's 3.
    const struct {
        const char *name;
        RecordingState state;
        Points holes;
        Points body;
        int holeCount;
    } states[] = {
        {"idle", RecordingState::idle(), BarCentres, BubbleBody, 3},
        {"recording", RecordingState::recording(), BarCentres, BubbleBody, 3},
        {"processing", RecordingState::processing(), DotCentres, BubbleBody, 3},
        {"error", RecordingState::error(QStringLiteral("Microphone unavailable")), MarkCentres, TriangleBody, 2},
    };
    // 4 states by 2 ratios by 2 palettes gives 16 rows, named like "idle 2x dark".
    for (const auto &state : states) {
        for (const qreal ratio : {1.0, 2.0}) {
            for (const auto &[paletteName, palette] : {std::pair{"light", lightPalette()}, {"dark", darkPalette()}}) {
                QTest::addRow("%s %gx %s", state.name, ratio, paletteName)
                    << state.state << ratio << palette << state.holes << state.body << state.holeCount;
            }
        }
    }
}

void TestMenuBarIcon::shapes()
{
    QFETCH(RecordingState, state);
    QFETCH(qreal, ratio);
    QFETCH(QPalette, palette);
    QFETCH(Points, holes);
    QFETCH(Points, body);
    QFETCH(int, holeCount);

    const QColor color = menuBarIconColor(palette);
    const QImage image = menuBarIconImage(state, color, ratio);
    // The icon is 18 points square, which is 36 by 36 pixels at ratio 2.
    QCOMPARE(image.size(), QSize(18, 18) * ratio);
    QCOMPARE(image.devicePixelRatio(), ratio);
    QVERIFY(image.hasAlphaChannel());

    // At 1x a centre on a pixel's edge leaves that pixel's far corner to the antialiasing.
    const int holeAlpha = ratio == 1 ? 32 : 0;
    // At ratio 2 a hole centre must be wholly transparent; at ratio 1 a little coverage is
    // tolerated.
    for (const QPointF &point : holes)
        QVERIFY2(at(image, point).alpha() <= holeAlpha,
                 qPrintable(QStringLiteral("hole at %1,%2").arg(point.x()).arg(point.y())));
    // Body pixels must be opaque and exactly the colour menuBarIconColor chose; rgb() drops alpha
    // from the comparison.
    for (const QPointF &point : body) {
        const QColor pixel = at(image, point);
        QVERIFY2(pixel.alpha() == 255, qPrintable(QStringLiteral("body at %1,%2").arg(point.x()).arg(point.y())));
        QCOMPARE(pixel.rgb(), color.rgb());
    }
    // Corner points and points below the shape must have nothing drawn on them in any state.
    for (const QPointF &point : Outside)
        QVERIFY2(at(image, point).alpha() == 0,
                 qPrintable(QStringLiteral("outside at %1,%2").arg(point.x()).arg(point.y())));
    // The flood fill finds 3 holes for the bars or dots and 2 for the triangle's mark.
    QCOMPARE(enclosedHoles(image), holeCount);

    // The same through the icon the tray is given, at both sizes.
    const QIcon icon = menuBarIcon(state, palette);
    // Both ways of asking the icon (a pixel size at ratio 1, or 18 points at the ratio) must give
    // the same pixels as the direct rendering.
    QCOMPARE(pixmapOf(icon, int(18 * ratio)), pixels(image));
    QCOMPARE(pixels(icon.pixmap(QSize(18, 18), ratio).toImage()), pixels(image));
}

// Each recording bar is 1.5 points taller than its idle counterpart: 0.75 more at the top
// and at the bottom, and not beyond.
void TestMenuBarIcon::recordingBarsReachFurther_data()
{
    // In the true rows the point lies inside the 0.75-point extension, so it is cleared when
    // recording but opaque when idle. The false rows lie just past that extension and are opaque
    // in both states.
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<bool>("recordingHole");
    QTest::newRow("outer bar, top") << QPointF(5.5, 4.0) << true;
    QTest::newRow("outer bar, bottom") << QPointF(12.5, 8.75) << true;
    QTest::newRow("middle bar, top") << QPointF(9, 2.75) << true;
    QTest::newRow("middle bar, bottom") << QPointF(9, 10.0) << true;
    QTest::newRow("above the outer recording bar") << QPointF(5.5, 3.25) << false;
    QTest::newRow("above the middle recording bar") << QPointF(9, 2.25) << false;
    QTest::newRow("below the middle recording bar") << QPointF(9, 10.5) << false;
}

void TestMenuBarIcon::recordingBarsReachFurther()
{
    QFETCH(QPointF, point);
    QFETCH(bool, recordingHole);
    // Black at ratio 2 lets the reads resolve half points.
    const QImage idle = menuBarIconImage(RecordingState::idle(), Qt::black, 2);
    const QImage recording = menuBarIconImage(RecordingState::recording(), Qt::black, 2);
    // Every sampled point is opaque when idle, so any clearing in the recording image comes from
    // the longer bars.
    QCOMPARE(at(idle, point).alpha(), 255);
    // A bar's end is round: a pixel at its very tip is mostly, not wholly, cleared.
    if (recordingHole)
        QVERIFY2(at(recording, point).alpha() < 64, qPrintable(QString::number(at(recording, point).alpha())));
    else
        QCOMPARE(at(recording, point).alpha(), 255);
}

void TestMenuBarIcon::errorIgnoresTheMessage()
{
    // A message and an empty message render identically; only the state's kind decides the image.
    const QImage first = menuBarIconImage(RecordingState::error(QStringLiteral("first")), Qt::black, 2);
    const QImage second = menuBarIconImage(RecordingState::error(QString()), Qt::black, 2);
    QCOMPARE(first, second);
    QVERIFY(first != menuBarIconImage(RecordingState::idle(), Qt::black, 2));
}

void TestMenuBarIcon::noGraphicsContext()
{
    // drawMenuBarIcon returns false both for a null painter and for a QPainter that was never
    // begun on a device.
    QVERIFY(!drawMenuBarIcon(nullptr, RecordingState::idle(), menuBarIconWidth, Qt::black));
    QPainter idlePainter;
    QVERIFY(!drawMenuBarIcon(&idlePainter, RecordingState::recording(), menuBarIconWidth, Qt::black));

    // A transparent premultiplied image gives the painter an active device, and then drawing
    // succeeds.
    QImage image(18, 18, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QVERIFY(drawMenuBarIcon(&painter, RecordingState::processing(), menuBarIconWidth, Qt::black));
}

void TestMenuBarIcon::trayIconFollowsStateAndPalette()
{
    // A FakeTrayHost marked available lets show() create the system tray icon at once, with no
    // grace period.
    MenuBarFixture fixture;
    QMenu menu;
    auto host = std::make_unique<FakeTrayHost>();
    host->available = true;
    TrayIcon tray(*fixture.recording, menu, std::move(host), 0ms);
    tray.show();
    QVERIFY(tray.systemTrayIcon());
    // Both lambdas render at 36 pixels so that the tray's current icon and a fresh menuBarIcon
    // compare pixel for pixel.
    const auto shown = [&tray] { return pixmapOf(tray.systemTrayIcon()->icon(), 36); };
    const auto expected = [](const RecordingState &state, const QPalette &palette) {
        return pixmapOf(menuBarIcon(state, palette), 36);
    };
    QCOMPARE(shown(), expected(RecordingState::idle(), lightPalette()));
    QCOMPARE(tray.systemTrayIcon()->contextMenu(), &menu);

    // The icon follows the state at once, with no event processing in between.
    fixture.recording->setRecordingState(RecordingState::recording());
    QCOMPARE(shown(), expected(RecordingState::recording(), lightPalette()));
    // Shows that the recording and idle icons really differ, so the equality above is not vacuous.
    QVERIFY(shown() != expected(RecordingState::idle(), lightPalette()));

    // The desktop turns dark.
    QApplication::setPalette(darkPalette());
    QCOMPARE(shown(), expected(RecordingState::recording(), darkPalette()));
    // One body pixel of the shown icon carries the dark palette's light text colour.
    QCOMPARE(at(shown(), QPointF(2.5, 6.5)).rgb(), QColor(0xe6, 0xe6, 0xe6).rgb());

    fixture.recording->setRecordingState(RecordingState::error(QStringLiteral("No microphone")));
    // The expectation is built with an empty message, which holds because the image ignores the
    // message.
    QCOMPARE(shown(), expected(RecordingState::error(QString()), darkPalette()));
    fixture.recording->setRecordingState(RecordingState::processing());
    QCOMPARE(shown(), expected(RecordingState::processing(), darkPalette()));
}

// GNOME without its extension has no tray host at all.
void TestMenuBarIcon::noTrayHostShowsTheNoTrayWindow()
{
    MenuBarFixture fixture;
    QMenu menu;
    // A default FakeTrayHost reports no tray, so show() has nothing to put its icon on.
    TrayIcon tray(*fixture.recording, menu, std::make_unique<FakeTrayHost>(), 0ms);
    // Cleared after construction, so only what show() and the grace timer log is counted.
    sharedLogSink().clear();
    tray.show();
    // A panel gets the grace to come up first.
    QVERIFY(!tray.noTrayWindow());
    // Even a 0 ms grace runs through the event loop, so the window is waited for.
    QTRY_VERIFY(tray.noTrayWindow() && tray.noTrayWindow()->isVisible());
    QVERIFY(!tray.systemTrayIcon());
    NoTrayWindow *window = tray.noTrayWindow();
    QVERIFY(!window->isModal());
    // Every line of the text shows: the label has the height its text needs at its width.
    auto *text = window->findChild<QLabel *>(QStringLiteral("noTrayText"));
    QTRY_VERIFY(text->isVisible());
    // If the label were shorter than heightForWidth at its width, its last lines would be cut off.
    QVERIFY2(text->height() >= text->heightForWidth(text->width()),
             qPrintable(QStringLiteral("%1 px high, %2 needed at %3 px wide")
                            .arg(text->height())
                            .arg(text->heightForWidth(text->width()))
                            .arg(text->width())));
    // The label must lie inside the window, or part of its text would be clipped.
    QVERIFY(window->rect().contains(text->geometry()));
    // It never takes the keyboard from the application the user dictates into.
    QVERIFY(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(window->testAttribute(Qt::WA_ShowWithoutActivating));
    // Showing the window logs exactly one line, in the General category.
    QCOMPARE(sharedLogSink().lines().size(), 1);
    QCOMPARE(sharedLogSink().lines().constFirst().category, QStringLiteral("General"));
    QVERIFY(sharedLogSink().messages().constFirst().contains(QStringLiteral("No system tray")));
}

void TestMenuBarIcon::trayHostComesLater_data()
{
    // Within the grace, a 1 h grace keeps the window from ever appearing during the test; after
    // it, a 0 ms grace lets the window come first.
    QTest::addColumn<bool>("withinTheGrace");
    QTest::newRow("within the grace") << true;
    QTest::newRow("after the no-tray window came") << false;
}

// A panel started after the app (both login items): its tray is used once it is there.
void TestMenuBarIcon::trayHostComesLater()
{
    QFETCH(bool, withinTheGrace);
    MenuBarFixture fixture;
    QMenu menu;
    auto ownedHost = std::make_unique<FakeTrayHost>();
    // The reference is kept before ownership moves into TrayIcon, so the test can still make the
    // host appear.
    FakeTrayHost &host = *ownedHost;
    TrayIcon tray(*fixture.recording, menu, std::move(ownedHost), withinTheGrace ? 1h : 0ms);
    sharedLogSink().clear();
    tray.show();
    // show() starts watching for a host once, even when none is there.
    QCOMPARE(host.watchCount, 1);
    QVERIFY(!tray.systemTrayIcon());
    if (!withinTheGrace)
        QTRY_VERIFY(tray.noTrayWindow() && tray.noTrayWindow()->isVisible());

    // appear() creates the icon synchronously, with no wait needed.
    host.appear();
    QVERIFY(tray.systemTrayIcon());
    QVERIFY(tray.systemTrayIcon()->isVisible());
    QCOMPARE(tray.systemTrayIcon()->contextMenu(), &menu);
    // The system tray icon shows exactly what tray.icon() renders.
    QCOMPARE(pixmapOf(tray.systemTrayIcon()->icon(), 36), pixmapOf(tray.icon(), 36));
    if (withinTheGrace) {
        QVERIFY(!tray.noTrayWindow());
        // Within the grace, no window was made and nothing was logged, since the log line comes
        // with the window.
        QVERIFY(sharedLogSink().lines().isEmpty());
    } else {
        // After the grace, the window still exists but is hidden once the tray icon takes over.
        QVERIFY(!tray.noTrayWindow()->isVisible());
    }

    // A host that comes again (a restarted panel) makes no second icon.
    QSystemTrayIcon *icon = tray.systemTrayIcon();
    host.appear();
    // The same QSystemTrayIcon pointer shows that no second icon was created.
    QCOMPARE(tray.systemTrayIcon(), icon);
}

QTEST_MAIN(TestMenuBarIcon)
#include "tst_menubaricon.moc"
