#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quillora {

// The panes of the settings window, in sidebar order. The numbering is part of the contract
// with the panes that switch panes (they pass the tab as an int).
enum class SettingsTab { Account, General, Transcription, Translation, ApiKeys, Privacy, About };

// Every tab, in sidebar order.
const QList<SettingsTab> &allSettingsTabs();
// The pane's title, which also identifies the tab.
QString settingsTabTitle(SettingsTab tab);
// The tab's symbol name (see SymbolIcons).
QString settingsTabSymbol(SettingsTab tab);
// The tab with that title; none for any other text.
std::optional<SettingsTab> settingsTabFromTitle(const QString &title);
// The tab with that number; none outside the range.
std::optional<SettingsTab> settingsTabFromIndex(int index);

} // namespace quillora
