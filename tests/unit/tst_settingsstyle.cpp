// The colours of the settings panes against their backgrounds, in a light and a dark palette:
// status texts reach the contrast of small text, accent symbols that of icons, and each keeps
// its hue.
#include "settings/FeatureRow.h"
#include "settings/SettingsStyle.h"

#include "DarkPalette.h"
#include "PaneInspection.h"

#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QStyle>
#include <QTest>

#include <cmath>

using namespace quillora;
using namespace quillora::test;
using Tone = SettingsStyle::Tone;

// Registering Tone as a metatype is what lets it be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(quillora::SettingsStyle::Tone)

namespace {
// Only "dark" selects the dark palette; any other name, "light" included, falls back to the
// current style's standard palette.
QPalette paletteNamed(const QString &name)
{
    return name == QLatin1String("dark") ? darkPalette() : QApplication::style()->standardPalette();
}

// Distance between two hues on the 360° circle, so the result lies in 0..180: hues 350 and 10 give
// d = 340 and min(340, 20) = 20.
int hueDistance(const QColor &a, const QColor &b)
{
    const int d = std::abs(a.hslHue() - b.hslHue());
    return std::min(d, 360 - d);
}
} // namespace

class TestSettingsStyle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows pin the ends of the scale (21 for black on white, 1 for a colour on itself), show
    // that argument order does not matter, and give one mid-range value each for a grey and for
    // pure red.
    void contrastRatio_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same") << QColor(0x80, 0x40, 0x20) << QColor(0x80, 0x40, 0x20) << 1.0;
        QTest::newRow("either order") << QColor(Qt::white) << QColor(0x76, 0x76, 0x76) << 4.54;
        QTest::newRow("pure red on white") << QColor(Qt::red) << QColor(Qt::white) << 4.0;
    }
    void contrastRatio()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // A tolerance of 0.01 absorbs rounding; on failure the message prints the ratio actually
        // computed.
        QVERIFY2(std::abs(SettingsStyle::contrastRatio(a, b) - ratio) < 0.01,
                 qPrintable(QString::number(SettingsStyle::contrastRatio(a, b))));
    }

    void tonesReadOnWindowAndBase_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::addColumn<Tone>("tone");
        for (const char *name : {"light", "dark"}) {
            for (const auto &[toneName, tone] : {std::pair{"green", Tone::Green}, std::pair{"red", Tone::Red},
                                                 std::pair{"orange", Tone::Orange}, std::pair{"blue", Tone::Blue}})
                QTest::addRow("%s, %s", name, toneName) << QString::fromLatin1(name) << tone;
        }
    }
    void tonesReadOnWindowAndBase()
    {
        QFETCH(QString, palette);
        QFETCH(Tone, tone);
        const QPalette colors = paletteNamed(palette);
        const QColor color = SettingsStyle::tone(tone, colors);
        // A tone must reach text contrast both on the window background and on the Base colour.
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) {
            const double ratio = SettingsStyle::contrastRatio(color, colors.color(role));
            QVERIFY2(ratio >= SettingsStyle::TextContrast,
                     qPrintable(QStringLiteral("%1 on %2: %3").arg(color.name(), colors.color(role).name()).arg(ratio)));
        }
        // Lighter or darker, never another colour.
        const QColor light = SettingsStyle::tone(tone, paletteNamed(QStringLiteral("light")));
        const QColor dark = SettingsStyle::tone(tone, darkPalette());
        // Whichever palette the row fetched, the light and dark versions of the same tone may
        // differ by at most 12° of hue.
        QVERIFY2(hueDistance(light, dark) <= 12, qPrintable(light.name() + QLatin1Char(' ') + dark.name()));
    }

    // A feature line's symbol, drawn in the accent colour on a section's card.
    void featureSymbolsShowOnTheCard_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void featureSymbolsShowOnTheCard()
    {
        QFETCH(QString, palette);
        // The application palette is swapped for the row's one, and the scope guard restores it on
        // every exit, a failed QVERIFY included, so later tests see the original palette.
        const QPalette before = QApplication::palette();
        QApplication::setPalette(paletteNamed(palette));
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        // The row is built after the palette is set, so any colour it takes from the application
        // palette comes from the row's palette.
        FeatureRow row(QStringLiteral("lock.shield"), QStringLiteral("Audio never leaves your device"));
        QLabel *icon = nullptr;
        // The symbol label is the one carrying a "symbol" property; if several do, the last one
        // found wins, and if none does the QVERIFY below fails.
        for (QLabel *label : row.findChildren<QLabel *>()) {
            if (label->property("symbol").isValid())
                icon = label;
        }
        QVERIFY(icon);
        const QColor drawn = drawnColor(icon->pixmap().toImage());
        QVERIFY(drawn.isValid());
        const QPalette colors = QApplication::palette();
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) {
            const double ratio = SettingsStyle::contrastRatio(drawn, colors.color(role));
            QVERIFY2(ratio >= SettingsStyle::IconContrast,
                     qPrintable(QStringLiteral("%1 on %2: %3").arg(drawn.name(), colors.color(role).name()).arg(ratio)));
        }
        // The symbol must keep the hue of the palette's Highlight colour to within 4°.
        QVERIFY2(hueDistance(drawn, colors.color(QPalette::Highlight)) <= 4, qPrintable(drawn.name()));
    }

    // A colour that already reads is left as it is; one that does not moves away from the
    // background only as far as it needs.
    void withContrast_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<double>("ratio");
        // The rows cover a colour that already passes and colours that must move, lighter or
        // darker, on dark and light backgrounds at two ratios.
        QTest::newRow("reads already") << QColor(0x1a, 0x62, 0xd6) << QColor(Qt::white) << 4.5;
        QTest::newRow("too dark on dark") << QColor(0x2f, 0x6f, 0xd0) << QColor(0x36, 0x36, 0x39) << 3.0;
        QTest::newRow("too light on light") << QColor(0xff, 0x3b, 0x30) << QColor(0xfc, 0xe8, 0xe7) << 4.5;
        QTest::newRow("too dark for text on dark") << QColor(0xff, 0x3b, 0x30) << QColor(0x3d, 0x2c, 0x2d) << 4.5;
    }
    void withContrast()
    {
        QFETCH(QColor, color);
        QFETCH(QColor, background);
        QFETCH(double, ratio);
        const QColor result = SettingsStyle::withContrast(color, background, ratio);
        // Whatever it does, the result must reach the requested ratio and keep the input's hue to
        // within 4°.
        QVERIFY(SettingsStyle::contrastRatio(result, background) >= ratio);
        QVERIFY(hueDistance(result, color) <= 4);
        // A colour that already reaches the ratio must come back unchanged, not merely still
        // passing.
        if (SettingsStyle::contrastRatio(color, background) >= ratio) {
            QCOMPARE(result, color);
            return;
        }
        // One step less would not have reached it.
        const bool lighter = result.lightnessF() > color.lightnessF();
        const QColor closer = QColor::fromHslF(result.hslHueF(), result.hslSaturationF(),
                                               result.lightnessF() + (lighter ? -0.015f : 0.015f));
        QVERIFY(SettingsStyle::contrastRatio(closer, background) < ratio);
    }
};

QTEST_MAIN(TestSettingsStyle)
#include "tst_settingsstyle.moc"
