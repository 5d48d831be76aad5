#pragma once

#include "settings/SettingsTab.h"

#include <QAbstractButton>

namespace quillora {

// One row of the settings sidebar: the tab's symbol and title, on the accent colour while it
// is the selected row. Clicking it asks for its tab.
class SidebarItem final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SidebarItem(SettingsTab tab, QWidget *parent = nullptr);

    SettingsTab tab() const { return m_tab; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsTab m_tab;
    bool m_selected = false;
};

} // namespace quillora
