#pragma once

#include "settings/SettingsTab.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>

class QVBoxLayout;

namespace quillora {

class SidebarItem;

// The settings window: a sidebar listing the panes and, beside it, the selected pane. The
// window builds each pane through the factory given for its tab, anew every time the pane is
// shown; the panes read the shared view model and services, so nothing is lost between
// showings. A tab without a factory has no row.
class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    // Shows another pane; a pane that switches panes keeps this.
    using NavigateToTab = std::function<void(SettingsTab)>;
    // Builds a tab's pane as a child of `parent`.
    using PaneFactory = std::function<QWidget *(QWidget *parent, const NavigateToTab &navigateToTab)>;
    using PaneFactories = std::map<SettingsTab, PaneFactory>;

    static constexpr int Width = 900;
    static constexpr int Height = 650;
    static constexpr int SidebarWidth = 220;
    static constexpr int MinimumContentWidth = 600;

    // Starts on `initialTab` (or, without a factory for it, on the first tab that has one).
    explicit SettingsWindow(PaneFactories panes, SettingsTab initialTab = SettingsTab::Account,
                            QWidget *parent = nullptr);
    ~SettingsWindow() override;

    SettingsTab selectedTab() const { return m_selectedTab; }
    // Shows the tab's pane and highlights its row; the tab already shown stays as it is.
    void selectTab(SettingsTab tab);
    // The pane now shown; null while none is.
    QWidget *currentPane() const { return m_pane; }
    // The sidebar rows, in sidebar order.
    QList<SidebarItem *> sidebarItems() const { return m_items; }

Q_SIGNALS:
    void selectedTabChanged(quillora::SettingsTab tab);

private:
    QWidget *buildSidebar();
    void showPane(SettingsTab tab);

    PaneFactories m_panes;
    SettingsTab m_selectedTab;
    QList<SidebarItem *> m_items;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QPointer<QWidget> m_pane;
};

} // namespace quillora
