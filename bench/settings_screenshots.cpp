// Draws the settings window on each of its panes, in a light and a dark palette, and saves
// each as docs/settings-<pane>[-dark].png under the folder given (the repository root).
#include "TaskOutcome.h"
#include "services/app/UpdateManager.h"
#include "services/logging/Logger.h"
#include "settings/LinuxSystemFacts.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsWindow.h"

#include "DarkPalette.h"
#include "DiagnosticsPlatformRig.h"
#include "FakeUpdater.h"
#include "SettingsPaneRig.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// Builds a three-part dot-separated token: the first two parts are unpadded base64url encodings of
// compact JSON, the second holding the given address under "email", and the last part is the fixed
// text "x". The account pane then has an address to show without any server.
QString token(const QString &email)
{
    const auto piece = [](const QByteArray &bytes) {
        // The URL-safe alphabet with no '=' padding is the form the parts of such tokens use.
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return piece(R"({"alg":"none"})") + QLatin1Char('.')
           + piece(QJsonDocument(QJsonObject{{"email", email}}).toJson(QJsonDocument::Compact)) + QStringLiteral(".x");
}

// Each failure calls qFatal, so a run stops instead of leaving a partial set of pictures.
void save(SettingsWindow &window, const QString &path)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the window did not show");
    // The pause lets layout and repaint work queued by a tab switch or state change finish, so the
    // grab does not show the previous state.
    QTest::qWait(200);
    if (!window.grab().save(path))
        qFatal("could not write %s", qPrintable(path));
    qInfo("%s", qPrintable(path));
}

// Called once per palette with a new rig, updater and window, so the dark set starts from the same
// state as the light one. The order matters: the first account picture is taken before sign-in,
// the next one after it.
void shoot(const QString &docs, const QString &suffix)
{
    SettingsPaneRig rig;
    // These defaults are written before make() so the panes it builds read them.
    rig.defaults->setValue(QStringLiteral("targetLanguage"), QStringLiteral("German"));
    rig.defaults->setValue(QStringLiteral("enableTranslation"), true);
    rig.defaults->setValue(QStringLiteral("enablePersonalization"), true);
    rig.make();
    // Waiting for the ready state makes the first transcription picture show a working model
    // rather than one still loading.
    if (!QTest::qWaitFor([&] { return rig.engineManager->onDeviceState() == OnDeviceEngineState::ready(); }))
        qFatal("the model did not get ready");
    FakeUpdater *updater = nullptr;
    // The factory records the updater it creates, so the About step can later answer through that
    // updater's delegate.
    UpdateManager updates([&updater](UpdaterDelegate &delegate) {
        auto made = std::make_unique<FakeUpdater>(delegate);
        updater = made.get();
        return made;
    });
    DiagnosticsPlatformRig platform;
    platform.keyboard.startMonitoring();
    // Captures the rig and platform by reference; both outlive the panes because they are declared
    // earlier in this same scope.
    const auto diagnostics = [&] {
        return platform.services(rig.engineManager.get(), rig.store, rig.defaults.get(),
                                 std::make_shared<LinuxSystemFacts>(), &Logger::shared());
    };
    const auto panes = SettingsPanes::makeAll(*rig.viewModel, *rig.engineManager, *rig.session, updates,
                                              HistoryService(*rig.defaults), diagnostics);
    // With docs "/r/docs", name "general" and suffix "-dark" this gives
    // "/r/docs/settings-general-dark.png".
    const auto path = [&](const QString &name) { return docs + QStringLiteral("/settings-") + name + suffix + ".png"; };

    SettingsWindow window(panes);
    save(window, path(QStringLiteral("account")));
    // Awaiting the token store makes the next picture show the signed-in account pane.
    quillora::test::await(rig.session->storeTokens(token(QStringLiteral("ada@example.com")), QStringLiteral("r")));
    save(window, path(QStringLiteral("account-signed-in")));
    window.selectTab(SettingsTab::General);
    save(window, path(QStringLiteral("general")));
    window.selectTab(SettingsTab::Transcription);
    save(window, path(QStringLiteral("transcription")));
    // The window is still on the Transcription tab, so this picture shows the error state, with a
    // long message that has to wrap.
    rig.engineManager->setOnDeviceState(OnDeviceEngineState::error(
        QStringLiteral("The model could not be downloaded: the server at the model address did not answer, and "
                       "no copy of the model is on this computer yet. Check the connection and try again.")));
    save(window, path(QStringLiteral("transcription-error")));
    window.selectTab(SettingsTab::Translation);
    save(window, path(QStringLiteral("translation")));
    window.selectTab(SettingsTab::ApiKeys);
    save(window, path(QStringLiteral("apikeys")));
    window.selectTab(SettingsTab::Privacy);
    save(window, path(QStringLiteral("privacy")));
    window.selectTab(SettingsTab::About);
    // Answering the check at once with no update found makes the About picture show a finished
    // check rather than one in progress.
    updates.checkForUpdates();
    updater->delegate.noUpdateFound();
    save(window, path(QStringLiteral("about")));
}
} // namespace

// A folder argument sets the root, otherwise the current directory is used. The docs folder is
// created if needed. The Fusion style keeps the pictures independent of the desktop theme.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    const QString docs = root + QStringLiteral("/docs");
    QDir().mkpath(docs);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette light = QApplication::style()->standardPalette();
    // The light palette is set explicitly so the first set does not depend on the platform's
    // default palette.
    QApplication::setPalette(light);
    shoot(docs, QString());
    QApplication::setPalette(darkPalette());
    shoot(docs, QStringLiteral("-dark"));
    return 0;
}
