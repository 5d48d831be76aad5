/*
 * Qt Test suite for the on-screen recording indicator. It first checks the pure helpers:
 * bouncing-dot lifts and colours for a level, spring motion, spinner dot positions and opacities,
 * card looks for each mode mix, screen choice and frame placement. It then drives
 * RecordingIndicatorController and RecordingIndicatorView through a fake source that publishes
 * states, levels, modes and messages. Every controller test builds the source, then the
 * controller, and sets source.indicator to the controller before publishing anything. The last two
 * tests run the real RecordingViewModel and AppDelegate over MenuBarFixture fakes. main gives the
 * offscreen platform two screens, which the placement tests rely on.
 */
#include "app/AppDelegate.h"
#include "app/indicator/BouncingDotsVisualizerView.h"
#include "app/floating/FloatingWindow.h"
#include "app/indicator/RecordingCardAppearance.h"
#include "app/indicator/RecordingIndicatorController.h"
#include "app/indicator/RecordingIndicatorPlacement.h"
#include "app/indicator/RecordingIndicatorView.h"
#include "app/indicator/RecordingViewModelSource.h"
#include "app/indicator/SpinnerDotsView.h"
#include "app/indicator/SpringValue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "services/audio/AudioRecordingService.h"
#include "services/audio/SoundService.h"
#include "services/keyboard/KeyboardService.h"
#include "viewmodels/RecordingViewModel.h"
#include "viewmodels/TranslationRoutes.h"

#include "FakeRecordingIndicatorSource.h"
#include "FakeWindowShape.h"
#include "MenuBarFixture.h"
#include "TaskOutcome.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace quillora;
using namespace quillora::test;
using Kind = RecordingState::Kind;

namespace {
// Taken from the controller, so the expected colours in every table match the colour the
// controller hands to its views.
const QColor Perplexity = RecordingIndicatorController::perplexityColor();
// Twelve copies of one sentence: long enough to reach the widest error card and the line limit.
// errorCardText also cuts it at 150 and 400 characters.
const QString LongMessage = QStringLiteral("The microphone could not be opened because another application holds it. ")
                                .repeated(12);

// Builds a colour from 0–1 components; used for the blended colours that combined modes expect.
QColor rgba(qreal r, qreal g, qreal b, qreal a)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Multiplies the existing alpha instead of replacing it. For example, opacity(Qt::white, 0.4)
// gives alpha 0.4, and applying 0.5 twice gives 0.25.
QColor opacity(QColor color, qreal alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// Each channel may differ by less than 0.002 on the 0–1 scale, about half of one 8-bit step (1/255
// ≈ 0.0039). So the colours must round to the same 8-bit value or a neighbouring one.
bool sameColor(const QColor &a, const QColor &b)
{
    return std::abs(a.redF() - b.redF()) < 0.002 && std::abs(a.greenF() - b.greenF()) < 0.002
           && std::abs(a.blueF() - b.blueF()) < 0.002 && std::abs(a.alphaF() - b.alphaF()) < 0.002;
}

// The view drawn as it would be on screen, without showing it (so nothing moves).
QImage render(RecordingIndicatorView &view)
{
    // The image takes the view's size, so the view is first resized to the size it asks for as a
    // window; otherwise the image would have whatever size the widget happened to have.
    view.resize(view.windowSize());
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    // Untouched pixels must read alpha 0. The idle check and the corner checks in drawsEachState
    // depend on this.
    image.fill(Qt::transparent);
    // Only DrawChildren is passed, without DrawWindowBackground, so no widget background is
    // painted under the card and translucent areas stay transparent.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // When this variable names a folder, each image is also saved there as "<test function>-<data
    // tag>.png" so it can be inspected by eye. errorCardText calls render only for this.
    const QByteArray folder = qgetenv("QUILLORA_INDICATOR_IMAGES");
    if (!folder.isEmpty())
        image.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QString::fromLatin1(QTest::currentTestFunction())
                   + QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png"));
    return image;
}

QColor pixel(const QImage &image, QPointF at)
{
    // toPoint rounds to the nearest whole pixel, so 10.5 and 10.6 both read column 11.
    return image.pixelColor(at.toPoint());
}

// The brightest pixel in a small square around `at` (a dot's or a line's exact pixel can
// fall on its soft edge).
QColor brightestNear(const QImage &image, QPointF at, int reach = 2)
{
    // Pixels are scored by lightness × alpha, so a faint light pixel loses to a solid one.
    // Starting from transparent, the score is 0. The strict comparison keeps the first of equal
    // pixels in scan order. A reach of 2 scans a 5 × 5 square; 1 scans 3 × 3.
    QColor best = Qt::transparent;
    for (int dx = -reach; dx <= reach; ++dx) {
        for (int dy = -reach; dy <= reach; ++dy) {
            const QColor c = image.pixelColor(at.toPoint() + QPoint(dx, dy));
            if (c.lightness() * c.alpha() > best.lightness() * best.alpha())
                best = c;
        }
    }
    return best;
}

// The dictation controller over fakes, for what the indicator reads of it, with one
// microphone whose level the test can see.
struct Dictation : MenuBarFixture {
    // Safe to read here because the MenuBarFixture base, which owns recording, is fully built
    // before this member is initialised.
    RecordingViewModel *vm = recording.get();

    Dictation()
    {
        // A single device that is also the default input, so the dictation controller has exactly
        // one microphone to open.
        const QString mic = QStringLiteral("alsa_input.test-mic");
        discovery.devices = {{mic, QStringLiteral("Test Mic")}};
        defaultInput.ids = QStringList{mic};
        defaultInput.defaultID = mic;
        // The fake recorders play back this one power reading. readsTheDictationController expects
        // it to arrive as an audio level above zero.
        recorders.script.powers = {-10.0f};
    }

    // Starts the coroutine and blocks until it finishes. A failing QVERIFY records the failure and
    // returns from run only, so the calling test goes on to its next check.
    static void run(QCoro::Task<> task)
    {
        auto outcome = TaskOutcome<>::start(std::move(task));
        QVERIFY(outcome->wait());
        QVERIFY(outcome->succeeded());
    }
};
} // namespace

// Each private slot runs as one test; a slot named x_data fills the table rows that slot x then
// reads with QFETCH.
class TestRecordingIndicator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bouncingDots_data();
    void bouncingDots();
    void bouncingDotsFollowOnASpring();
    void spinnerDots_data();
    void spinnerDots();
    void cardAppearance_data();
    void cardAppearance();
    void screenChoice_data();
    void screenChoice();
    void frameIsCentredAboveTheBottom_data();
    void frameIsCentredAboveTheBottom();
    void errorCardGetsAWindowOfItsSize();
    void indicatorFollowsTheFocusedScreen();
    void shownAndHiddenWithTheState();
    void cardTakesTheClicks();
    void animatesOnlyWhileShown();
    void drawsEachState_data();
    void drawsEachState();
    void errorCardText();
    void dismissClearsTheMessageFirst();
    void readsTheDictationController();
    void followsTheAppDelegate();
};

void TestRecordingIndicator::bouncingDots_data()
{
    QTest::addColumn<float>("level");
    // Expected lifts are rounded to two decimals, in the same way the test rounds the computed
    // lifts.
    QTest::addColumn<QList<double>>("lifts"); // dots 0 to 4, to two decimals
    QTest::addColumn<QColor>("color");        // of every dot

    // The resting colour is white at 0.4 alpha. Loud levels use (52, 199, 89), faded by the level
    // below full.
    const QColor white = opacity(Qt::white, 0.4);
    const QColor green(52, 199, 89);
    // Silence leaves all five dots at the rest lift of 2.5.
    QTest::newRow("silence: white, resting") << 0.0f << QList<double>{2.5, 2.5, 2.5, 2.5, 2.5} << white;
    // A full level lifts the first dot to 30; each later dot sits about 0.65 lower.
    QTest::newRow("full: green, each dot lower")
        << 1.0f << QList<double>{30, 29.37, 28.73, 28.08, 27.43} << green;
    // The extra lift applies only below 0.08: the second dot (0.07) sits above the first.
    QTest::newRow("0.1: green, second dot higher")
        << 0.1f << QList<double>{5.99, 7.16, 5.65, 3.69, 2.5} << opacity(green, 0.64);
    // At 0.05 the colour is still the resting white; only the first two dots rise above 2.5.
    QTest::newRow("0.05: still white, first two rising")
        << 0.05f << QList<double>{6.18, 4.44, 2.5, 2.5, 2.5} << white;
    // Lifts are almost those of the 0.1 row, but the colour stays white: the switch to green
    // happens at exactly 0.1.
    QTest::newRow("just under 0.1: white") << 0.0999f << QList<double>{5.98, 7.16, 5.65, 3.69, 2.5} << white;
    // 0.11 - 0.03 lands on 0.08 (as floats), where the extra lift no longer applies.
    QTest::newRow("second dot at 0.08") << 0.11f << QList<double>{6.40, 5.12, 6.18, 4.44, 2.5}
                                        << opacity(green, 0.644);
    // Half level: the first dot reaches 18.47, in green at 0.8 alpha.
    QTest::newRow("half") << 0.5f << QList<double>{18.47, 17.68, 16.89, 16.07, 15.24} << opacity(green, 0.8);
    // A negative level is treated like silence.
    QTest::newRow("below zero: resting") << -0.5f << QList<double>{2.5, 2.5, 2.5, 2.5, 2.5} << white;
    // The table expects the resting lifts but the unfaded green for NaN. Changes to how the level
    // is bounded must keep both expectations.
    QTest::newRow("not a number: resting") << std::nanf("") << QList<double>{2.5, 2.5, 2.5, 2.5, 2.5} << green;
}

// Checks the static dot(i, level) against the table, then checks that a five-dot row given the
// same level shows the same lifts.
void TestRecordingIndicator::bouncingDots()
{
    QFETCH(float, level);
    QFETCH(QList<double>, lifts);
    QFETCH(QColor, color);
    for (int i = 0; i < lifts.size(); ++i) {
        const BouncingDotsVisualizerView::Dot dot = BouncingDotsVisualizerView::dot(i, level);
        // Rounds to hundredths before comparing; for example, 28.734 becomes 28.73 to match the
        // table.
        QCOMPARE(std::round(double(dot.lift) * 100) / 100, lifts[i]);
        QVERIFY2(sameColor(dot.color, color), qPrintable(dot.color.name(QColor::HexArgb)));
    }

    // What the row shows once a new level has been taken without a spring.
    BouncingDotsVisualizerView row(5);
    // false takes the level at once, so the row must already be settled with no frames advanced.
    row.setLevel(level, false);
    QVERIFY(row.isSettled());
    const QList<BouncingDotsVisualizerView::Dot> shown = row.shownDots();
    QCOMPARE(shown.size(), 5);
    for (int i = 0; i < shown.size(); ++i)
        QCOMPARE(std::round(double(shown[i].lift) * 100) / 100, lifts[i]);
}

void TestRecordingIndicator::bouncingDotsFollowOnASpring()
{
    BouncingDotsVisualizerView row(5);
    // true springs towards the new level. Nothing moves until advance is called, so the first dot
    // still shows the silence lift.
    row.setLevel(1.0f, true);
    QVERIFY(!row.isSettled());
    QCOMPARE(row.shownDots().first().lift, 2.5f); // still where the silence left it

    // Under-damped: the first dot passes its target on the way up, then comes back to it.
    float highest = 0;
    // At most 120 frames of 1/60 s, which is two seconds of motion. The loop stops early once the
    // row reports itself settled.
    for (int frame = 0; frame < 120 && !row.isSettled(); ++frame) {
        row.advance(1.0 / 60);
        highest = std::max(highest, row.shownDots().first().lift);
    }
    // Rising above 30.5 on the way to 30 proves the overshoot; a critically or over-damped spring
    // would never pass 30.
    QVERIFY2(highest > 30.5f, qPrintable(QString::number(highest)));
    QVERIFY(row.isSettled());
    // QCOMPARE on floats uses Qt's fuzzy comparison, so the settled lift only needs to be equal to
    // 30 within float precision.
    QCOMPARE(row.shownDots().first().lift, 30.0f);
    QVERIFY(sameColor(row.shownDots().first().color, QColor(52, 199, 89)));

    // The motion does not depend on how time is cut into frames.
    SpringValue coarse(0.3, 0.6, 0.01);
    SpringValue fine(0.3, 0.6, 0.01);
    coarse.setTarget(10);
    fine.setTarget(10);
    coarse.advance(0.1);
    for (int i = 0; i < 10; ++i)
        fine.advance(0.01);
    QVERIFY(std::abs(coarse.value() - fine.value()) < 1e-9);
    QVERIFY(std::abs(coarse.velocity() - fine.velocity()) < 1e-6);
    // A new target mid-way keeps the value and the speed it has.
    const double value = fine.value();
    const double speed = fine.velocity();
    fine.setTarget(0);
    QCOMPARE(fine.value(), value);
    QCOMPARE(fine.velocity(), speed);
}

void TestRecordingIndicator::spinnerDots_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("rotation");
    QTest::addColumn<double>("opacity");

    for (int i = 0; i < 8; ++i) {
        // Dot 0 is faintest at 0.3, and each later dot adds 0.0875, so dot 7 reaches 0.3 + 7 ×
        // 0.0875 = 0.9125. A full turn brings every dot back to its resting opacity.
        const double expected = 0.3 + i * 0.0875; // 0.3 up to 0.9125
        QTest::addRow("dot %d at rest", i) << i << 0.0 << expected;
        QTest::addRow("dot %d turned once", i) << i << 360.0 << expected;
    }
    // The step is 45 degrees whatever the number of dots: a ninth dot is back at the start.
    QTest::newRow("dot 8") << 8 << 0.0 << 0.3;
    // Dot 9 is one step past the start, so it has dot 1's opacity of 0.3875.
    QTest::newRow("dot 9") << 9 << 0.0 << 0.3875;
    // Dot 7 turned a further 45 degrees lands where dot 8, and so dot 0, sits: opacity 0.3.
    QTest::newRow("dot 7 at 45 degrees wraps") << 7 << 45.0 << 0.3;
    // Half a turn is four steps, so dot 0 takes dot 4's opacity: 0.3 + 4 × 0.0875 = 0.65.
    QTest::newRow("dot 0 at 180 degrees") << 0 << 180.0 << 0.65;
}

void TestRecordingIndicator::spinnerDots()
{
    QFETCH(int, index);
    QFETCH(double, rotation);
    QFETCH(double, opacity);
    // Compared with a 1e-9 tolerance because the opacity is computed in double precision.
    QVERIFY(std::abs(SpinnerDotsView::dotOpacity(index, rotation) - opacity) < 1e-9);

    // Dot i sits i × 45 degrees clockwise from the top of a ring of radius 20 (y down).
    const double radians = (index * 45.0 + rotation) * M_PI / 180.0;
    const QPointF centre = SpinnerDotsView::dotCentre(index, rotation);
    QVERIFY(std::abs(centre.x() - 20 * std::sin(radians)) < 1e-9);
    QVERIFY(std::abs(centre.y() + 20 * std::cos(radians)) < 1e-9);
    // Dot 2 at rest is at 90 degrees: sin gives 20 and cos gives 0, so the point is (20, 0).
    if (index == 2 && rotation == 0)
        QCOMPARE(centre.toPoint(), QPoint(20, 0)); // a quarter turn clockwise: to the right
}

void TestRecordingIndicator::cardAppearance_data()
{
    // The three mode flags, in the order RecordingCardAppearance takes them, followed by the
    // expected title, badge labels, gradient, border colour and border width.
    QTest::addColumn<bool>("transcribeOnly");
    QTest::addColumn<bool>("handsFree");
    QTest::addColumn<bool>("perplexity");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("badges");
    QTest::addColumn<QColor>("top");
    QTest::addColumn<QColor>("bottom");
    QTest::addColumn<QColor>("border");
    QTest::addColumn<double>("borderWidth");

    const QColor blue(0, 122, 255);
    const QColor orange(255, 149, 0);
    const QString rec = QStringLiteral("Recording");
    const QString handsFree = QStringLiteral("Recording (Hands-Free)");
    const QString p = QStringLiteral("Perplexity");
    const QString h = QStringLiteral("Press Fn to stop");
    const QString t = QStringLiteral("Transcribe Only");
    // With no mode, the card is black at 0.3 and 0.5 with a 1-pixel white border at 0.2. Every
    // single mode instead uses its own colour at 0.3, 0.5 and 0.6 with a 2-pixel border.
    QTest::newRow("no mode") << false << false << false << rec << QStringList{} << opacity(Qt::black, 0.3)
                             << opacity(Qt::black, 0.5) << opacity(Qt::white, 0.2) << 1.0;
    QTest::newRow("transcribe-only") << true << false << false << rec << QStringList{t} << opacity(orange, 0.3)
                                     << opacity(orange, 0.5) << opacity(orange, 0.6) << 2.0;
    // Hands-free changes the title, whether or not other modes are on.
    QTest::newRow("hands-free") << false << true << false << handsFree << QStringList{h} << opacity(blue, 0.3)
                                << opacity(blue, 0.5) << opacity(blue, 0.6) << 2.0;
    // Hands-free with transcribe-only gets its own blended colours, given as raw components rather
    // than as either mode's colour.
    QTest::newRow("hands-free, transcribe-only")
        << true << true << false << handsFree << QStringList{h, t} << rgba(0.3, 0.4, 0.6, 0.4)
        << rgba(0.5, 0.4, 0.3, 0.6) << rgba(0.6, 0.4, 0.7, 0.7) << 2.0;
    QTest::newRow("web search") << false << false << true << rec << QStringList{p} << opacity(Perplexity, 0.3)
                                << opacity(Perplexity, 0.5) << opacity(Perplexity, 0.6) << 2.0;
    // Transcribe-only gets its badge but does not colour a web search.
    QTest::newRow("web search, transcribe-only")
        << true << false << true << rec << QStringList{p, t} << opacity(Perplexity, 0.3) << opacity(Perplexity, 0.5)
        << opacity(Perplexity, 0.6) << 2.0;
    // Web search with hands-free has the same blend as all three modes, because transcribe-only
    // adds only its badge there.
    QTest::newRow("web search, hands-free") << false << true << true << handsFree << QStringList{p, h}
                                            << rgba(0.2, 0.6, 0.7, 0.4) << rgba(0.2, 0.5, 0.6, 0.6)
                                            << rgba(0.2, 0.7, 0.8, 0.7) << 2.0;
    QTest::newRow("all three") << true << true << true << handsFree << QStringList{p, h, t}
                               << rgba(0.2, 0.6, 0.7, 0.4) << rgba(0.2, 0.5, 0.6, 0.6) << rgba(0.2, 0.7, 0.8, 0.7)
                               << 2.0;
}

void TestRecordingIndicator::cardAppearance()
{
    QFETCH(bool, transcribeOnly);
    QFETCH(bool, handsFree);
    QFETCH(bool, perplexity);
    QFETCH(QString, title);
    QFETCH(QStringList, badges);
    QFETCH(QColor, top);
    QFETCH(QColor, bottom);
    QFETCH(QColor, border);
    QFETCH(double, borderWidth);

    // The braces hold transcribeOnly, handsFree and perplexity, in that order; the second argument
    // is the web-search colour.
    const RecordingCardAppearance appearance({transcribeOnly, handsFree, perplexity}, Perplexity);
    QCOMPARE(appearance.title(), title);
    QStringList labels;
    for (const RecordingCardAppearance::ModeBadge &badge : appearance.activeModes())
        labels.append(badge.label);
    QCOMPARE(labels, badges);
    // hasActiveMode must be true exactly when at least one badge is shown.
    QCOMPARE(appearance.hasActiveMode(), !badges.isEmpty());
    QVERIFY(sameColor(appearance.gradientTop(), top));
    QVERIFY(sameColor(appearance.gradientBottom(), bottom));
    QVERIFY(sameColor(appearance.borderColor(), border));
    QCOMPARE(appearance.borderWidth(), borderWidth);

    // The badge colours: web search in its colour, hands-free blue at 0.9, transcribe-only orange.
    for (const RecordingCardAppearance::ModeBadge &badge : appearance.activeModes()) {
        // Badges are told apart by label. The web-search badge uses the colour passed in,
        // hands-free uses blue at 0.9, and any other badge uses solid orange.
        const QColor expected = badge.label == QLatin1String("Perplexity")     ? Perplexity
                                : badge.label == QLatin1String("Press Fn to stop") ? opacity(QColor(0, 122, 255), 0.9)
                                                                                   : QColor(255, 149, 0);
        QVERIFY2(sameColor(badge.color, expected), qPrintable(badge.label));
    }
}

void TestRecordingIndicator::screenChoice_data()
{
    using Screen = RecordingIndicatorPlacement::Screen;
    QTest::addColumn<QList<Screen>>("screens");
    // primary is the index returned when no screen can be picked from the focused frame; chosen is
    // the index screenFor must return.
    QTest::addColumn<int>("primary");
    QTest::addColumn<std::optional<QRect>>("focused");
    QTest::addColumn<int>("chosen");

    // Each entry holds a full geometry, an available area and a scale. The second screen starts at
    // x 1920, just right of the first.
    const QList<Screen> sideBySide{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1},
                                   {QRect(1920, 0, 1280, 1024), QRect(1920, 30, 1280, 994), 1}};
    QTest::newRow("no focused window: primary") << sideBySide << 0 << std::optional<QRect>() << 0;
    QTest::newRow("no focused window: primary second") << sideBySide << 1 << std::optional<QRect>() << 1;
    QTest::newRow("on the second screen") << sideBySide << 0 << std::optional(QRect(2000, 100, 600, 400)) << 1;
    QTest::newRow("on the first screen, primary second")
        << sideBySide << 1 << std::optional(QRect(100, 100, 600, 400)) << 0;
    // The frame covers 1800–2400. That is 120 pixels on the first screen (up to 1920) and 480 on
    // the second, so the larger overlap picks screen 1.
    QTest::newRow("across both, mostly on the second")
        << sideBySide << 0 << std::optional(QRect(1800, 100, 600, 400)) << 1;
    // The frame covers 1500–2100: 420 pixels on the first screen against 180 on the second, so
    // screen 0 wins even though the primary is 1.
    QTest::newRow("across both, mostly on the first")
        << sideBySide << 1 << std::optional(QRect(1500, 100, 600, 400)) << 0;
    // A frame that overlaps no screen falls back to the primary.
    QTest::newRow("off every screen: primary") << sideBySide << 0 << std::optional(QRect(5000, 5000, 100, 100)) << 0;
    // An empty QRect counts as unknown and also falls back to the primary.
    QTest::newRow("unknown frame: primary") << sideBySide << 1 << std::optional(QRect()) << 1;
    // A screen scaled by 2 reports half its device size from its device-pixel origin.
    const QList<Screen> scaled{{QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 720), 2},
                               {QRect(2560, 0, 1920, 1080), QRect(2560, 0, 1920, 1080), 1}};
    // At scale 2, the first screen's 1280 × 720 covers device pixels 0–2560 by 0–1440. The frame
    // at (1800, 900) lies inside that area, so screen 0 is chosen over primary 1.
    QTest::newRow("device pixels of a scaled screen") << scaled << 1 << std::optional(QRect(1800, 900, 400, 300))
                                                      << 0;
    QTest::newRow("beside a scaled screen") << scaled << 0 << std::optional(QRect(2600, 100, 400, 300)) << 1;
    const QList<Screen> stacked{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), 1},
                                {QRect(0, 1080, 1920, 1080), QRect(0, 1080, 1920, 1050), 1}};
    // Stacked screens are decided by y: a frame at y 1500 lies in the lower screen, which starts
    // at 1080.
    QTest::newRow("stacked, lower screen") << stacked << 0 << std::optional(QRect(10, 1500, 300, 200)) << 1;
}

void TestRecordingIndicator::screenChoice()
{
    using Screen = RecordingIndicatorPlacement::Screen;
    QFETCH(QList<Screen>, screens);
    QFETCH(int, primary);
    QFETCH(std::optional<QRect>, focused);
    QFETCH(int, chosen);
    // screenFor returns an index into screens.
    QCOMPARE(RecordingIndicatorPlacement::screenFor(screens, primary, focused), chosen);
}

void TestRecordingIndicator::frameIsCentredAboveTheBottom_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("frame");

    // Qt's y grows downwards: 80 above the bottom edge is the bottom edge minus 80, minus the height.
    QTest::newRow("full HD, panel at the bottom")
        << QRect(0, 0, 1920, 1040) << QSize(320, 180) << QRect(800, 1040 - 80 - 180, 320, 180);
    // With the panel at the top, the available area starts at y 30: x = (1280 − 320) / 2 = 480 and
    // y = 30 + 770 − 80 − 180 = 540.
    QTest::newRow("panel at the top") << QRect(0, 30, 1280, 770) << QSize(320, 180) << QRect(480, 540, 320, 180);
    // The centre is offset by the screen's x: 1920 + 480 = 2400. The bottom edge is 30 + 994 =
    // 1024.
    QTest::newRow("second screen") << QRect(1920, 30, 1280, 994) << QSize(320, 180)
                                   << QRect(2400, 1024 - 80 - 180, 320, 180);
    // A negative origin works the same way: −1080 + 1080 − 80 − 180 = −260.
    QTest::newRow("screen above the primary") << QRect(0, -1080, 1920, 1080) << QSize(320, 180)
                                              << QRect(800, -80 - 180, 320, 180);
    // (1920 − 482) / 2 is 719 in integer division, so an odd leftover width loses its half pixel.
    QTest::newRow("larger error window, same bottom edge")
        << QRect(0, 0, 1920, 1040) << QSize(482, 260) << QRect(719, 1040 - 80 - 260, 482, 260);
}

void TestRecordingIndicator::frameIsCentredAboveTheBottom()
{
    QFETCH(QRect, available);
    QFETCH(QSize, size);
    QFETCH(QRect, frame);
    QCOMPARE(RecordingIndicatorPlacement::frame(available, size), frame);
}

// The controller's window starts at 320 × 180 for recording. For each error text it grows to fit
// the card and stays centred with the same bottom edge. Processing shrinks it back.
void TestRecordingIndicator::errorCardGetsAWindowOfItsSize()
{
    FakeRecordingIndicatorSource source;
    RecordingIndicatorController controller(source, std::make_unique<FakeFrontmostApplication>(),
                                            std::make_unique<FakeWindowShape>());
    source.indicator = &controller;
    // The fake application has no focused window here, so the indicator goes to the primary
    // screen.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();

    source.publish(RecordingState::recording());
    QWidget *window = controller.window();
    QVERIFY(window);
    QCOMPARE(window->size(), QSize(320, 180));
    // y + height is the first row below the window; it must be 80 above the bottom of the
    // available area.
    const int bottom = available.y() + available.height() - 80;
    QCOMPARE(window->geometry().y() + window->height(), bottom);
    QCOMPARE(window->geometry().center().x(), available.center().x());

    for (const QString &message : {LongMessage, QString(), QStringLiteral("Short")}) {
        source.publish(RecordingState::error(message));
        // The window is made once and reused; each message only changes its size and position.
        QCOMPARE(controller.window(), window); // made once, kept
        // The whole card fits in the window (a 320 × 180 window cuts it off)...
        const QRectF card = controller.view()->cardShape().boundingRect();
        QVERIFY2(QRectF(QPointF(), window->size()).contains(card),
                 qPrintable(QStringLiteral("card %1×%2 in a %3×%4 window")
                                .arg(card.width())
                                .arg(card.height())
                                .arg(window->width())
                                .arg(window->height())));
        QVERIFY(card.width() >= 300 && card.width() <= 450);
        // ...and the window keeps its bottom edge and its centre.
        QCOMPARE(window->geometry().y() + window->height(), bottom);
        // Centring an odd width loses half a pixel, so one pixel of error is allowed.
        QVERIFY(std::abs(window->geometry().center().x() - available.center().x()) <= 1);
    }

    source.publish(RecordingState::processing());
    QCOMPARE(window->size(), QSize(320, 180));
    QCOMPARE(window->geometry().y() + window->height(), bottom);
}

void TestRecordingIndicator::indicatorFollowsTheFocusedScreen()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    // This count holds only when main's two-screen setup ran, which requires QT_QPA_PLATFORM to be
    // offscreen.
    QCOMPARE(screens.size(), 2); // set up in main()
    FakeRecordingIndicatorSource source;
    auto frontmost = std::make_unique<FakeFrontmostApplication>();
    FakeFrontmostApplication *focus = frontmost.get();
    RecordingIndicatorController controller(source, std::move(frontmost), std::make_unique<FakeWindowShape>());
    source.indicator = &controller;

    // The same centring formula as frameIsCentredAboveTheBottom, for the 320 × 180 window.
    const auto expectedFrame = [](const QScreen *screen) {
        const QRect area = screen->availableGeometry();
        return QRect(area.x() + (area.width() - 320) / 2, area.y() + area.height() - 80 - 180, 320, 180);
    };
    // No focused window: the primary screen.
    source.publish(RecordingState::recording());
    QCOMPARE(controller.window()->geometry(), expectedFrame(QGuiApplication::primaryScreen()));

    // Each showing places it again, on the screen of the focused window.
    focus->application = RunningApplication{};
    focus->application->frame = QRect(screens[1]->geometry().topLeft() + QPoint(40, 40), QSize(300, 200));
    // Publishing a new state shows the indicator again, and that showing places it on the screen
    // that holds the focused frame.
    source.publish(RecordingState::processing());
    QCOMPARE(controller.window()->geometry(), expectedFrame(screens[1]));
    QCOMPARE(controller.window()->screen(), screens[1]);

    focus->application->frame = QRect(screens[0]->geometry().topLeft() + QPoint(10, 10), QSize(300, 200));
    // The error window's size depends on the text, so only its bottom edge and its fit within the
    // screen are checked.
    source.publish(RecordingState::error(QStringLiteral("boom")));
    const QRect area = screens[0]->availableGeometry();
    // QRect::bottom() is y + height − 1, hence the + 1.
    QCOMPARE(controller.window()->geometry().bottom() + 1, area.y() + area.height() - 80);
    QVERIFY(area.contains(controller.window()->geometry()));
}

void TestRecordingIndicator::shownAndHiddenWithTheState()
{
    FakeRecordingIndicatorSource source;
    RecordingIndicatorController controller(source, std::make_unique<FakeFrontmostApplication>(),
                                            std::make_unique<FakeWindowShape>());
    source.indicator = &controller;
    // Nothing is made before the first showing.
    source.publish(RecordingState::idle());
    QVERIFY(!controller.window());

    QWidget *window = nullptr;
    // Each non-idle state shows the same kind of window, and returning to idle hides it.
    for (const RecordingState &state :
         {RecordingState::recording(), RecordingState::processing(), RecordingState::error(QStringLiteral("x"))}) {
        source.publish(state);
        window = controller.window();
        QVERIFY(window && window->isVisible());
        source.publish(RecordingState::idle());
        QVERIFY(!window->isVisible());
    }
    // The window takes no focus or activation, stays on top, has no frame and is see-through
    // outside the card, so showing it does not take the keyboard from the focused application.
    QVERIFY(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window->testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
}

void TestRecordingIndicator::cardTakesTheClicks()
{
    FakeRecordingIndicatorSource source;
    auto shape = std::make_unique<FakeWindowShape>();
    // The fake records every region the controller sets; the last one is the region currently
    // taking clicks.
    FakeWindowShape *cuts = shape.get();
    RecordingIndicatorController controller(source, std::make_unique<FakeFrontmostApplication>(), std::move(shape));
    source.indicator = &controller;

    source.publish(RecordingState::recording());
    QVERIFY(!cuts->regions.isEmpty());
    const QRect window(QPoint(), controller.window()->size());
    const QRect card = controller.view()->cardShape().boundingRect().toAlignedRect();
    const QRegion region = cuts->regions.last();
    // The card's middle takes clicks; the window's corners and the card's rounded corners do not.
    QVERIFY(region.contains(card.center()));
    // One pixel below the card's top in the middle is inside, because the rounding only takes away
    // the corners.
    QVERIFY(region.contains(QPoint(card.center().x(), card.top() + 1)));
    QVERIFY(!region.contains(window.topLeft()));
    QVERIFY(!region.contains(window.bottomRight()));
    QVERIFY(!region.contains(card.topLeft()));
    QVERIFY(window.contains(region.boundingRect()));

    // A wider card (a mode badge row) is cut again, and so is the error card.
    const QRect plain = region.boundingRect();
    // Turning on every mode adds a badge row, so the new click region must be both wider and
    // taller than before.
    source.publishModes(true, true, true);
    QVERIFY(cuts->regions.last().boundingRect().width() > plain.width());
    QVERIFY(cuts->regions.last().boundingRect().height() > plain.height());
    source.publish(RecordingState::error(LongMessage));
    // For an error card, the click region must match the card's outline exactly and include the
    // Dismiss button.
    QCOMPARE(cuts->regions.last().boundingRect(), controller.view()->cardShape().boundingRect().toAlignedRect());
    QVERIFY(cuts->regions.last().contains(controller.view()->dismissButtonRect().center().toPoint()));
}

void TestRecordingIndicator::animatesOnlyWhileShown()
{
    FakeRecordingIndicatorSource source;
    RecordingIndicatorController controller(source, std::make_unique<FakeFrontmostApplication>(),
                                            std::make_unique<FakeWindowShape>());
    source.indicator = &controller;

    // The ring turns while it is on screen, and only then.
    source.publish(RecordingState::processing());
    RecordingIndicatorView *view = controller.view();
    QVERIFY(view->isVisible());
    QVERIFY(view->isAnimating());
    controller.hideIndicator();
    QVERIFY(!view->isVisible());
    QVERIFY(!view->isAnimating());
    // A message change while hidden must not restart the animation.
    source.publishMessage(QStringLiteral("Translating…"));
    QVERIFY(!view->isAnimating());
    controller.showIndicator();
    QVERIFY(view->isAnimating());
    source.publish(RecordingState::idle());
    QVERIFY(!view->isVisible());
    QVERIFY(!view->isAnimating());

    // Recording: the dots move only while they spring to a new level.
    source.publish(RecordingState::recording());
    QVERIFY(!view->isAnimating());
    source.publishLevel(0.8f);
    QVERIFY(view->isAnimating());
    // Waits up to 30 s for the spring to settle and the animation to stop.
    QTRY_VERIFY_WITH_TIMEOUT(!view->isAnimating(), 30000); // settled
    source.publishModes(false, true, false);                // a mode change fades in
    QVERIFY(view->isAnimating());
    QTRY_VERIFY_WITH_TIMEOUT(!view->isAnimating(), 30000);
    source.publishLevel(0.2f);
    QVERIFY(view->isAnimating());
    // Hiding in the middle of a spring stops the frames at once.
    source.publish(RecordingState::idle()); // hidden mid-spring
    QVERIFY(!view->isAnimating());
    // Levels and modes that arrive while hidden change nothing on screen and start no frames.
    source.publishLevel(0.9f); // a level that arrives while hidden starts nothing
    source.publishModes(true, true, false);
    QVERIFY(!view->isAnimating());

    // The error card does not move.
    source.publish(RecordingState::error(QStringLiteral("boom")));
    QVERIFY(view->isVisible());
    QVERIFY(!view->isAnimating());
}

void TestRecordingIndicator::drawsEachState_data()
{
    QTest::addColumn<RecordingState>("state");
    QTest::addColumn<float>("level");
    QTest::addColumn<bool>("transcribeOnly");
    QTest::addColumn<bool>("handsFree");
    QTest::addColumn<bool>("perplexity");

    QTest::newRow("idle") << RecordingState::idle() << 0.0f << false << false << false;
    // Idle must draw nothing even when a level and every mode are still set from the previous
    // recording.
    QTest::newRow("idle with modes still set") << RecordingState::idle() << 1.0f << true << true << true;
    QTest::newRow("recording, silent") << RecordingState::recording() << 0.0f << false << false << false;
    QTest::newRow("recording, loud") << RecordingState::recording() << 1.0f << false << false << false;
    QTest::newRow("recording, hands-free") << RecordingState::recording() << 0.3f << false << true << false;
    QTest::newRow("recording, transcribe-only") << RecordingState::recording() << 0.3f << true << false << false;
    QTest::newRow("recording, hands-free, transcribe-only")
        << RecordingState::recording() << 0.3f << true << true << false;
    QTest::newRow("recording, web search") << RecordingState::recording() << 0.3f << false << false << true;
    QTest::newRow("recording, all modes") << RecordingState::recording() << 0.6f << true << true << true;
    QTest::newRow("processing") << RecordingState::processing() << 0.0f << false << false << false;
    QTest::newRow("error") << RecordingState::error(QStringLiteral("Microphone unavailable")) << 0.0f << false
                           << false << false;
}

void TestRecordingIndicator::drawsEachState()
{
    QFETCH(RecordingState, state);
    QFETCH(float, level);
    QFETCH(bool, transcribeOnly);
    QFETCH(bool, handsFree);
    QFETCH(bool, perplexity);

    FakeRecordingIndicatorSource source;
    // The view is used alone, without a controller, and is never shown; render paints it
    // offscreen.
    RecordingIndicatorView view(source, Perplexity);
    source.publish(state);
    source.publishLevel(level);
    source.publishModes(transcribeOnly, handsFree, perplexity);
    const QImage image = render(view);
    const QRectF card = view.cardShape().boundingRect();

    // The idle view has an empty card, and every pixel of the image must stay fully transparent.
    if (state.kind() == Kind::Idle) {
        // Nothing at all, even with the window on screen.
        QVERIFY(card.isEmpty());
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(image.pixelColor(x, y).alpha(), 0);
        }
        return;
    }
    // Around the card the window stays see-through; the card itself is not.
    QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
    QCOMPARE(image.pixelColor(image.width() - 2, 1).alpha(), 0);
    QVERIFY(card.width() > 100 && card.height() > 80);
    const QRectF inner = card.adjusted(20, 20, -20, -20);
    // Sampled 6 pixels above the card's bottom, on its centre line, where only the card fill is
    // drawn.
    const QColor middle = pixel(image, QPointF(inner.center().x(), card.bottom() - 6));
    QVERIFY(middle.alpha() > 100);

    if (state.kind() == Kind::Recording) {
        // The card's fill is dark under white text and dots.
        QVERIFY2(middle.lightness() < 110 || transcribeOnly || perplexity || handsFree,
                 qPrintable(middle.name(QColor::HexArgb)));
        // The dots' centre line: 16 below the card's top (the shape includes half the
        // border), in the middle of a 50 high frame; each dot lifted from there.
        const qreal halfBorder = (transcribeOnly || handsFree || perplexity) ? 1 : 0.5;
        // Dot i's centre is expected 6 + 22 × i from the row's left edge, so five dots sit at 6,
        // 28, 50, 72 and 94.
        const qreal dotsLeft = card.center().x() - BouncingDotsVisualizerView::rowWidth(5) / 2;
        const qreal centreLine = card.top() + halfBorder + 16 + 25;
        for (int i = 0; i < 5; ++i) {
            const BouncingDotsVisualizerView::Dot expected = BouncingDotsVisualizerView::dot(i, level);
            const QColor drawn = brightestNear(
                image, QPointF(dotsLeft + 6 + i * 22, centreLine - expected.lift), 1);
            // The same 0.1 threshold at which the colour table switches from white to green.
            if (level < 0.1f) {
                // White at 0.4 over the dark card: a light grey.
                QVERIFY2(std::abs(drawn.red() - drawn.green()) < 12 && std::abs(drawn.green() - drawn.blue()) < 12,
                         qPrintable(drawn.name()));
                // The light-grey dot must be more than 40 lighter than the card fill under it.
                QVERIFY2(drawn.lightness() > middle.lightness() + 40, qPrintable(drawn.name()));
            } else {
                QVERIFY2(drawn.green() > drawn.red() + 60 && drawn.green() > drawn.blue() + 40,
                         qPrintable(QStringLiteral("dot %1: %2").arg(i).arg(drawn.name())));
            }
        }
        // The border shows the mode's colour halfway down the left edge.
        const QColor edge = brightestNear(image, QPointF(card.left() + 1.5, card.center().y()), 1);
        // Web search is tested first because its colour wins over the other modes, as in
        // cardAppearance.
        if (perplexity) {
            QVERIFY2(edge.green() > edge.red() + 40 && edge.blue() > edge.red() + 40, qPrintable(edge.name()));
        } else if (handsFree && transcribeOnly) {
            QVERIFY2(edge.red() > edge.green() && edge.blue() > edge.green(), qPrintable(edge.name()));
        } else if (handsFree) {
            QVERIFY2(edge.blue() > edge.red() + 60 && edge.blue() > edge.green(), qPrintable(edge.name()));
        } else if (transcribeOnly) {
            QVERIFY2(edge.red() > edge.green() && edge.green() > edge.blue() + 30, qPrintable(edge.name()));
        } else {
            QVERIFY2(std::abs(edge.red() - edge.blue()) < 12, qPrintable(edge.name()));
        }
    } else if (state.kind() == Kind::Processing) {
        // The ring at rest: dot 0 at the top is the faintest, dot 7 (up and to the left) the brightest.
        const QPointF ring(card.center().x(), card.top() + 16 + 25);
        const QColor first = brightestNear(image, ring + SpinnerDotsView::dotCentre(0, 0), 1);
        const QColor last = brightestNear(image, ring + SpinnerDotsView::dotCentre(7, 0), 1);
        // 11 pixels above the ring's centre is well inside the radius of 20, away from any dot.
        const QColor between = pixel(image, ring + QPointF(0, -11)); // inside the ring: card only
        QVERIFY2(first.lightness() > between.lightness() + 30, qPrintable(first.name() + between.name()));
        QVERIFY2(last.lightness() > first.lightness() + 60, qPrintable(last.name() + first.name()));
    } else {
        // A red warning sign at the top, the accent-coloured Dismiss button at the bottom.
        const QColor sign = pixel(image, QPointF(card.center().x() - 8, card.top() + 24 + 24));
        QVERIFY2(sign.red() > 200 && sign.green() < 120 && sign.blue() < 120, qPrintable(sign.name()));
        const QRectF button = view.dismissButtonRect();
        QVERIFY(card.contains(button));
        // 4 pixels in from the button's left edge, on its middle line. The face must equal the
        // palette's Highlight colour.
        const QColor face = pixel(image, QPointF(button.left() + 4, button.center().y()));
        QVERIFY2(sameColor(face, view.palette().color(QPalette::Highlight)), qPrintable(face.name()));
    }
}

void TestRecordingIndicator::errorCardText()
{
    FakeRecordingIndicatorSource source;
    RecordingIndicatorView view(source, Perplexity);
    // Each call publishes a new error, resizes the view to the size it now asks for, and returns
    // the card's size.
    const auto cardFor = [&](const QString &message) {
        source.publish(RecordingState::error(message));
        view.resize(view.windowSize());
        return view.cardShape().boundingRect().size();
    };
    const QSizeF empty = cardFor(QString());
    const QSizeF oneLine = cardFor(QStringLiteral("Short"));
    const QSizeF twoLines = cardFor(QStringLiteral("First line\nSecond line"));
    const QSizeF threeLines = cardFor(LongMessage.left(150));
    const QSizeF sevenLines = cardFor(LongMessage.left(400));
    const QSizeF veryLong = cardFor(LongMessage);
    // No message: no message line. Short texts keep the smallest width.
    QCOMPARE(empty.width(), 300.0);
    QCOMPARE(oneLine.width(), 300.0);
    QVERIFY(oneLine.height() > empty.height());
    QVERIFY(twoLines.height() > oneLine.height());
    // A long text wraps in the widest card and stops after five lines.
    const qreal line = twoLines.height() - oneLine.height();
    QCOMPARE(threeLines.width(), 450.0);
    QVERIFY(threeLines.height() > twoLines.height());
    QVERIFY(threeLines.height() < veryLong.height());
    QCOMPARE(sevenLines.width(), 450.0);
    QCOMPARE(veryLong.width(), 450.0);
    // The 400-character text and the full text both stop at five lines: the one-line height plus
    // four more lines.
    QCOMPARE(sevenLines.height(), oneLine.height() + 4 * line);
    QCOMPARE(veryLong.height(), oneLine.height() + 4 * line);
    // Line breaks of its own count as lines, and the same five are kept.
    const QSizeF sixShortLines = cardFor(QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix"));
    QCOMPARE(sixShortLines.width(), 300.0);
    QCOMPARE(sixShortLines.height(), oneLine.height() + 4 * line);
    render(view); // to look at: the last line ends in an ellipsis
}

void TestRecordingIndicator::dismissClearsTheMessageFirst()
{
    FakeRecordingIndicatorSource source;
    RecordingIndicatorController controller(source, std::make_unique<FakeFrontmostApplication>(),
                                            std::make_unique<FakeWindowShape>());
    source.indicator = &controller;
    source.publish(RecordingState::error(QStringLiteral("Microphone unavailable")));
    RecordingIndicatorView *view = controller.view();
    const QRectF button = view->dismissButtonRect();
    QVERIFY(!button.isEmpty());

    // A click beside the button, or a press that leaves the button before release, does nothing.
    QTest::mouseClick(view, Qt::LeftButton, {}, (button.topLeft() - QPointF(6, 6)).toPoint());
    QTest::mousePress(view, Qt::LeftButton, {}, button.center().toPoint());
    // A press on the button that is released 8 pixels past its far corner must not count as a
    // click.
    QTest::mouseRelease(view, Qt::LeftButton, {}, (button.bottomRight() + QPointF(8, 8)).toPoint());
    QVERIFY(source.writes.isEmpty());
    QVERIFY(controller.window()->isVisible());

    QTest::mouseClick(view, Qt::LeftButton, {}, button.center().toPoint());
    // A real click writes two things: first the error message is cleared to null, then the state
    // is set to idle. Then the window hides.
    QCOMPARE(source.writes, (QStringList{QStringLiteral("errorMessage null"), QStringLiteral("recordingState idle")}));
    QVERIFY(!controller.window()->isVisible());
}

void TestRecordingIndicator::readsTheDictationController()
{
    Dictation dictation;
    RecordingViewModel &vm = *dictation.vm;
    // Adapts the real view model to the indicator's source interface; the spies count the signals
    // the indicator reacts to.
    RecordingViewModelSource source(vm);
    QSignalSpy states(&source, &RecordingIndicatorSource::recordingStateChanged);
    QSignalSpy levels(&source, &RecordingIndicatorSource::audioLevelChanged);
    QSignalSpy modes(&source, &RecordingIndicatorSource::modesChanged);
    // The default message shown while processing.
    QCOMPARE(source.processingMessage(), QStringLiteral("Transcribing..."));

    // Fn with Option and Shift: a hands-free web search; the microphone's level comes through.
    Dictation::run(vm.handleFnKeyPressed(true, true));
    QCOMPARE(source.recordingState(), RecordingState::recording());
    QVERIFY(!states.isEmpty());
    QVERIFY(source.isHandsFreeMode() && source.isPerplexityMode() && !source.isTranscribeOnlyMode());
    // Waits up to 10 s for the fake recorder's level to arrive through the source.
    QVERIFY(levels.wait(10000));
    QVERIFY(source.audioLevel() > 0);
    QCOMPARE(source.audioLevel(), vm.audioLevel());
    const int modeChanges = modes.size();
    QVERIFY(modeChanges >= 2);
    // The command key adds transcribe-only and must raise exactly one more modes signal.
    Dictation::run(vm.handleCommandKeyChanged(true));
    QVERIFY(source.isTranscribeOnlyMode());
    QCOMPARE(modes.size(), modeChanges + 1);

    // The indicator's Dismiss writes to the controller: the message is gone before the state
    // change is announced.
    vm.setRecordingState(RecordingState::error(QStringLiteral("boom")));
    vm.setErrorMessage(QStringLiteral("boom"));
    RecordingIndicatorView view(source, Perplexity);
    QStringList seen;
    QObject observer;
    // The observer records the state from each notification together with the error message as it
    // stands at that moment.
    NotificationCenter::defaultCenter().addObserver(&observer, RecordingViewModel::notificationRecordingStateChanged(),
                                                    [&](const Notification &note) {
                                                        seen.append(note.userInfo.value(QStringLiteral("state")).toString()
                                                                    + QLatin1Char(' ')
                                                                    + (vm.errorMessage().isNull() ? QStringLiteral("null")
                                                                                                  : vm.errorMessage()));
                                                    });
    view.dismissError();
    // Exactly one notification was seen, and the message was already null when it arrived. So
    // dismissError clears the message before it changes the state.
    QCOMPARE(seen, QStringList{QStringLiteral("idle null")});
    QCOMPARE(source.recordingState(), RecordingState::idle());
    // Removed before observer and the captured locals go out of scope.
    NotificationCenter::defaultCenter().removeObservers(&observer);
}

void TestRecordingIndicator::followsTheAppDelegate()
{
    Dictation dictation;
    RecordingViewModel &vm = *dictation.vm;
    RecordingIndicatorController *made = nullptr;
    AppDelegate::Environment environment;
    environment.keyboardService = dictation.keyboard.get();
    environment.isTrusted = [] { return true; };
    environment.microphonePermission = &dictation.permission;
    // An hour's delay keeps the delayed permission check beyond the test's run.
    environment.permissionCheckDelay = std::chrono::hours(1);
    // As the app makes it: over the dictation controller, on the desktop's backends.
    environment.makeIndicator = [&](RecordingViewModel &viewModel) -> std::unique_ptr<RecordingIndicatorWindow> {
        auto indicator = std::make_unique<RecordingIndicatorController>(viewModel);
        made = indicator.get();
        return indicator;
    };
    AppDelegate delegate(std::move(environment));
    // The view model is handed over before launching, so the indicator made during launch has a
    // view model to follow.
    delegate.setRecordingViewModel(&vm);
    delegate.applicationDidFinishLaunching();

    // A microphone that cannot start: the error stays up until it is dismissed.
    vm.setRecordingState(RecordingState::error(QStringLiteral("The microphone could not be opened.")));
    vm.setErrorMessage(QStringLiteral("The microphone could not be opened."));
    // Confirms that launching asked makeIndicator for an indicator.
    QVERIFY(made);
    QVERIFY(made->window()->isVisible());
    // A long error widens the window beyond the plain 320.
    QVERIFY(made->window()->width() > 320);
    QTest::mouseClick(made->view(), Qt::LeftButton, {}, made->view()->dismissButtonRect().center().toPoint());
    QCOMPARE(vm.recordingState(), RecordingState::idle());
    QVERIFY(vm.errorMessage().isNull());
    QVERIFY(!made->window()->isVisible());

    // The same window serves the next showing.
    RecordingIndicatorController *first = made;
    // Processing after a dismissal shows the same controller and window again, back at 320 × 180.
    vm.setRecordingState(RecordingState::processing());
    QCOMPARE(made, first);
    QVERIFY(made->window()->isVisible());
    QCOMPARE(made->window()->size(), QSize(320, 180));
    vm.setRecordingState(RecordingState::idle());
    QVERIFY(!made->window()->isVisible());
}

// Two screens side by side on the offscreen platform, the right one smaller.
int main(int argc, char **argv)
{
    // Removed when main returns, so the screen config outlives every test run by qExec.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    // Only the offscreen platform is given the two-screen config; any other platform keeps its own
    // screens.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        // Each screen is at y 0 with 96 dpi and a pixel ratio of 1. The right screen starts at x
        // 1280, exactly where the left one ends.
        const auto screen = [](const char *name, int x, int width, int height) {
            return QJsonObject{{QStringLiteral("name"), QString::fromLatin1(name)},
                               {QStringLiteral("x"), x},
                               {QStringLiteral("y"), 0},
                               {QStringLiteral("width"), width},
                               {QStringLiteral("height"), height},
                               {QStringLiteral("logicalDpi"), 96},
                               {QStringLiteral("logicalBaseDpi"), 96},
                               {QStringLiteral("dpr"), 1}};
        };
        QFile file(config);
        // Exits with 1 if the config cannot be written.
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("screens"),
                                              QJsonArray{screen("left", 0, 1280, 800), screen("right", 1280, 1024, 768)}}})
                       .toJson());
        file.close();
        // Must be set before QApplication is built, because the platform plugin reads its options
        // when it loads.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    }
    // QApplication rather than QGuiApplication, because the indicator views are widgets.
    QApplication app(argc, argv);
    TestRecordingIndicator test;
    // Records this source file's folder for QFINDTESTDATA before the tests run.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordingindicator.moc"
