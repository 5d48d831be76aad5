#include "settings/SettingsTab.h"
#include "settings/SymbolIcons.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;

namespace {
// Every symbol name the settings window and its panes use.
const QStringList PaneSymbols{
    // sidebar and its header
    "person.crop.circle", "gearshape", "waveform", "globe", "key.fill", "hand.raised.fill", "info.circle",
    "captions.bubble.fill",
    // transcription pane
    "circle.dashed", "checkmark.circle.fill", "exclamationmark.triangle.fill", "lock.shield", "wifi.slash", "bolt",
    "wifi",
    // translation pane
    "briefcase.fill", "stethoscope", "person.fill",
    // API keys pane
    "eye.fill", "eye.slash.fill", "xmark.circle.fill", "key.viewfinder", "arrow.right.circle",
    // privacy pane
    "checkmark.shield.fill", "info.circle.fill",
    // about pane
    "arrow.down.circle.fill",
    // diagnostics
    "checkmark", "doc.on.doc", "square.and.arrow.up"};

QImage render(const QIcon &icon, int size = 48)
{
    return icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

int opaquePixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128;
    }
    return count;
}
} // namespace

class TestSymbolIcons : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // No icon theme at all: only what the program brings can show.
        QVERIFY(m_noThemes.isValid());
        QIcon::setThemeSearchPaths({m_noThemes.path()});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(QStringLiteral("absent"));
        QIcon::setFallbackThemeName(QStringLiteral("absent"));
    }

    void everySymbolShowsWithoutATheme_data()
    {
        QTest::addColumn<QString>("symbol");
        for (const QString &name : PaneSymbols)
            QTest::newRow(qPrintable(name)) << name;
    }
    void everySymbolShowsWithoutATheme()
    {
        QFETCH(QString, symbol);
        const QIcon plain = SymbolIcons::icon(symbol);
        QVERIFY(!plain.isNull());
        // Something is drawn, not an empty pixmap.
        const QImage image = render(plain);
        QCOMPARE(image.size(), QSize(48, 48));
        QVERIFY2(opaquePixels(image) > 48, "the symbol draws almost nothing");
        QVERIFY(!SymbolIcons::tinted(symbol, Qt::red).isNull());
    }

    void sidebarSymbolsAreKnown()
    {
        for (SettingsTab tab : allSettingsTabs())
            QVERIFY2(!SymbolIcons::icon(settingsTabSymbol(tab)).isNull(), qPrintable(settingsTabSymbol(tab)));
    }

    void unknownNameGivesNoIcon()
    {
        QVERIFY(SymbolIcons::icon(QStringLiteral("no.such.symbol")).isNull());
        QVERIFY(SymbolIcons::tinted(QStringLiteral("no.such.symbol"), Qt::red).isNull());
        // Names are exact.
        QVERIFY(SymbolIcons::icon(QStringLiteral("Globe")).isNull());
    }

    // The tint fills the shape; the mark drawn into a filled symbol stays see-through, so the
    // symbol reads on any background.
    void tintFillsTheShapeAndCutsTheMark()
    {
        const QImage image = render(SymbolIcons::tinted(QStringLiteral("xmark.circle.fill"), QColor(200, 30, 20)));
        // Inside the disc, away from the cross: the tint.
        const QColor disc = image.pixelColor(24, 6);
        QCOMPARE(disc.alpha(), 255);
        QCOMPARE(disc.rgb(), QColor(200, 30, 20).rgb());
        // The crossing of the two strokes: cut out.
        QCOMPARE(image.pixelColor(24, 24).alpha(), 0);
        // Outside the disc: nothing.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    // Without a tint the drawing takes the text colour of the palette in use when it is drawn.
    void plainIconFollowsTheTextColour()
    {
        const QPalette saved = QApplication::palette();
        QPalette palette = saved;
        palette.setColor(QPalette::WindowText, QColor(10, 200, 90));
        QApplication::setPalette(palette);
        const QImage image = render(SymbolIcons::icon(QStringLiteral("person.fill")));
        QApplication::setPalette(saved);
        QCOMPARE(image.pixelColor(24, 15).rgb(), QColor(10, 200, 90).rgb());
    }

    void disabledIsFainter()
    {
        const QIcon icon = SymbolIcons::tinted(QStringLiteral("person.fill"), Qt::black);
        const QImage normal = icon.pixmap(QSize(48, 48), 1.0, QIcon::Normal).toImage();
        const QImage disabled = icon.pixmap(QSize(48, 48), 1.0, QIcon::Disabled).toImage();
        QCOMPARE(qAlpha(normal.pixel(24, 15)), 255);
        QVERIFY(qAlpha(disabled.pixel(24, 15)) < 160);
        QVERIFY(qAlpha(disabled.pixel(24, 15)) > 60);
    }

    // With an icon theme that has the freedesktop icon, the plain icon is the theme's; the
    // tinted one stays the drawing, whose colour the panes rely on.
    void themeSuppliesStandardIcons()
    {
        QTemporaryDir themes;
        QVERIFY(themes.isValid());
        const QString theme = themes.filePath(QStringLiteral("testtheme"));
        QVERIFY(QDir().mkpath(theme + QStringLiteral("/16x16/status")));
        QFile index(theme + QStringLiteral("/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=testtheme\nDirectories=16x16/status\n\n"
                    "[16x16/status]\nSize=16\nContext=Status\nType=Fixed\n");
        index.close();
        QImage square(16, 16, QImage::Format_ARGB32);
        square.fill(QColor(1, 2, 3));
        QVERIFY(square.save(theme + QStringLiteral("/16x16/status/dialog-information.png")));
        QIcon::setThemeSearchPaths({themes.path()});
        QIcon::setThemeName(QStringLiteral("testtheme"));

        QCOMPARE(SymbolIcons::freedesktopName(QStringLiteral("info.circle")), QStringLiteral("dialog-information"));
        const QIcon themed = SymbolIcons::icon(QStringLiteral("info.circle"));
        QCOMPARE(themed.name(), QStringLiteral("dialog-information"));
        QCOMPARE(themed.pixmap(16, 16).toImage().pixelColor(8, 8).rgb(), QColor(1, 2, 3).rgb());
        // A symbol the theme lacks still shows the drawing.
        QVERIFY(opaquePixels(render(SymbolIcons::icon(QStringLiteral("key.viewfinder")))) > 48);
        QCOMPARE(SymbolIcons::tinted(QStringLiteral("info.circle"), Qt::blue).name(), QStringLiteral("info.circle"));
    }

private:
    QTemporaryDir m_noThemes;
};

QTEST_MAIN(TestSymbolIcons)
#include "tst_symbolicons.moc"
