/*
 * Maps each settings tab to its sidebar position, display title and symbol name, and maps a title
 * or a position back to a tab. One ordered list drives both the sidebar order and the lookup by
 * index, so index 4 is ApiKeys. The reverse lookups return none for unknown text or a number out
 * of range.
 */
#include "settings/SettingsTab.h"

namespace quillora {

const QList<SettingsTab> &allSettingsTabs()
{
    // Built once on the first call and shared afterwards. Its order must match the enum's
    // numbering, because settingsTabFromIndex reads it by position.
    static const QList<SettingsTab> tabs{SettingsTab::Account,     SettingsTab::General, SettingsTab::Transcription,
                                         SettingsTab::Translation, SettingsTab::ApiKeys, SettingsTab::Privacy,
                                         SettingsTab::About};
    return tabs;
}

QString settingsTabTitle(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::Account:
        return QStringLiteral("Account");
    case SettingsTab::General:
        return QStringLiteral("General");
    case SettingsTab::Transcription:
        return QStringLiteral("Transcription");
    case SettingsTab::Translation:
        return QStringLiteral("Translation");
    case SettingsTab::ApiKeys:
        return QStringLiteral("API Keys");
    case SettingsTab::Privacy:
        return QStringLiteral("Privacy");
    case SettingsTab::About:
        return QStringLiteral("About");
    }
    // Reached only for a value outside the enum, which gets an empty string.
    return {};
}

QString settingsTabSymbol(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::Account:
        return QStringLiteral("person.crop.circle");
    case SettingsTab::General:
        return QStringLiteral("gearshape");
    case SettingsTab::Transcription:
        return QStringLiteral("waveform");
    case SettingsTab::Translation:
        return QStringLiteral("globe");
    case SettingsTab::ApiKeys:
        return QStringLiteral("key.fill");
    case SettingsTab::Privacy:
        return QStringLiteral("hand.raised.fill");
    case SettingsTab::About:
        return QStringLiteral("info.circle");
    }
    return {};
}

std::optional<SettingsTab> settingsTabFromTitle(const QString &title)
{
    for (SettingsTab tab : allSettingsTabs()) {
        // The comparison with the display titles is exact and case-sensitive, so "api keys" finds
        // nothing.
        if (settingsTabTitle(tab) == title)
            return tab;
    }
    return std::nullopt;
}

std::optional<SettingsTab> settingsTabFromIndex(int index)
{
    if (index < 0 || index >= allSettingsTabs().size())
        return std::nullopt;
    return allSettingsTabs().at(index);
}

} // namespace quillora
