/*
 * Builds the settings window as a fixed-size row of sidebar, vertical divider and content area,
 * where the content area holds one pane at a time. Sidebar rows call selectTab, which goes through
 * showPane. showPane is also what the constructor calls, and what panes reach through the navigate
 * callback that each factory hands them. Each switch deletes the old pane and calls the tab's
 * factory again, so state lives in the objects the factories capture.
 */
#include "settings/SettingsWindow.h"

#include "services/app/BundleVersion.h"
#include "settings/SettingsStyle.h"
#include "settings/SidebarItem.h"
#include "settings/SymbolIcons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillora {

namespace {
QFrame *divider(QWidget *parent, QFrame::Shape shape = QFrame::HLine)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    QColor color = palette.color(QPalette::WindowText);
    // The line is drawn in the text colour at 15% opacity, so it stays faint on both light and
    // dark palettes.
    color.setAlphaF(0.15);
    palette.setColor(QPalette::WindowText, color);
    line->setPalette(palette);
    return line;
}
} // namespace

SettingsWindow::SettingsWindow(PaneFactories panes, SettingsTab initialTab, QWidget *parent)
    : QWidget(parent, Qt::Window), m_panes(std::move(panes)), m_selectedTab(initialTab)
{
    setWindowTitle(QStringLiteral("Quillora Settings"));
    // The window is 900 by 650. The 220-pixel sidebar plus the 600-pixel minimum content width
    // leaves 80 pixels for the divider and for the content to grow.
    setFixedSize(Width, Height);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildSidebar());
    layout->addWidget(divider(this, QFrame::VLine));

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("settingsContent"));
    m_content->setMinimumWidth(MinimumContentWidth);
    m_content->setBackgroundRole(QPalette::Window);
    m_content->setAutoFillBackground(true);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content, 1);

    // std::map keeps tabs in enum order, so the fallback is the lowest-numbered tab that has a
    // factory. With no factories, the requested tab stays selected and no pane is built.
    if (!m_panes.contains(initialTab) && !m_panes.empty())
        m_selectedTab = m_panes.begin()->first;
    showPane(m_selectedTab);
}

SettingsWindow::~SettingsWindow() = default;

QWidget *SettingsWindow::buildSidebar()
{
    auto *sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar->setFixedWidth(SidebarWidth);
    sidebar->setBackgroundRole(QPalette::Base);
    sidebar->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: the app's symbol in its blue-to-purple gradient, its name and what it does.
    auto *header = new QVBoxLayout;
    header->setContentsMargins(0, 20, 0, 20);
    header->setSpacing(8);
    QLinearGradient gradient(0, 0, 1, 1);
    // Object-bounding coordinates stretch the gradient from 0,0 to 1,1 diagonally across whatever
    // the symbol covers.
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0, QColor(0x0a, 0x84, 0xff));
    gradient.setColorAt(1, QColor(0xa8, 0x4d, 0xf0));
    auto *logo = new QLabel(sidebar);
    logo->setPixmap(SymbolIcons::filled(QStringLiteral("captions.bubble.fill"), gradient)
                        .pixmap(QSize(48, 48), devicePixelRatioF()));
    logo->setAlignment(Qt::AlignCenter);
    auto *name = new QLabel(QStringLiteral("Quillora"), sidebar);
    name->setFont(SettingsStyle::headline(font()));
    name->setAlignment(Qt::AlignCenter);
    QLabel *tagline = SettingsStyle::secondaryLabel(QStringLiteral("Voice to Text"), SettingsStyle::caption(font()),
                                                    sidebar);
    tagline->setAlignment(Qt::AlignCenter);
    header->addWidget(logo);
    header->addWidget(name);
    header->addWidget(tagline);
    column->addLayout(header);
    column->addWidget(divider(sidebar));

    // The rows, in tab order; they scroll when the window is too short for them.
    auto *scroll = new QScrollArea(sidebar);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rows = new QWidget(scroll);
    rows->setBackgroundRole(QPalette::Base);
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(8, 8, 8, 8);
    rowsLayout->setSpacing(4);
    for (SettingsTab tab : allSettingsTabs()) {
        // Tabs without a factory get no row, so m_items can be shorter than allSettingsTabs and
        // its indexes need not match tab numbers.
        if (!m_panes.contains(tab))
            continue;
        auto *item = new SidebarItem(tab, rows);
        connect(item, &SidebarItem::clicked, this, [this, tab] { selectTab(tab); });
        rowsLayout->addWidget(item);
        m_items.append(item);
    }
    rowsLayout->addStretch(1);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);

    // Footer: the version.
    column->addWidget(divider(sidebar));
    QLabel *version = SettingsStyle::secondaryLabel(QStringLiteral("Version ") + appVersion(),
                                                    SettingsStyle::caption2(font()), sidebar);
    version->setObjectName(QStringLiteral("settingsVersion"));
    version->setAlignment(Qt::AlignCenter);
    version->setContentsMargins(0, 8, 0, 8);
    column->addWidget(version);
    return sidebar;
}

void SettingsWindow::selectTab(SettingsTab tab)
{
    // m_pane is a guarded pointer, so if the shown pane was destroyed, selecting the same tab
    // builds it again instead of being ignored.
    if (tab == m_selectedTab && m_pane)
        return;
    // A tab with no factory is refused here, which leaves the current pane and the selection
    // untouched.
    if (!m_panes.contains(tab))
        return;
    showPane(tab);
}

void SettingsWindow::showPane(SettingsTab tab)
{
    m_selectedTab = tab;
    for (SidebarItem *item : std::as_const(m_items))
        item->setSelected(item->tab() == tab);

    // The old pane may be the one asking for the switch (a link inside it), so it goes once
    // its own handler has returned.
    if (m_pane) {
        m_pane->hide();
        m_contentLayout->removeWidget(m_pane);
        // Removing the pane from the layout before deleteLater frees its slot at once, so the new
        // pane becomes the layout's only widget.
        m_pane->deleteLater();
        m_pane = nullptr;
    }
    const auto factory = m_panes.find(tab);
    if (factory != m_panes.end()) {
        // Panes may keep the callback after the window is gone; the guarded pointer makes such a
        // late call do nothing.
        const QPointer<SettingsWindow> window(this);
        m_pane = factory->second(m_content, [window](SettingsTab target) {
            if (window)
                window->selectTab(target);
        });
        // A factory may return null, which leaves the content area empty while the tab still
        // counts as selected.
        if (m_pane)
            m_contentLayout->addWidget(m_pane);
    }
    // Emitted on every showPane, including the call from the constructor, which emits before
    // anything can be connected.
    Q_EMIT selectedTabChanged(tab);
}

} // namespace quillora
