/*
 * Makes a frameless, vertically scrolling area whose resizable content widget stacks the sections
 * in a layout that ends in a stretch; each new section is inserted just above that stretch.
 */
#include "settings/GroupedForm.h"

#include "settings/FormSection.h"

#include <QVBoxLayout>

namespace quillora {

GroupedForm::GroupedForm(QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Resizable content follows the viewport's width, so with the horizontal bar off the sections
    // fit the window instead of scrolling sideways.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(this);
    content->setAutoFillBackground(false);
    m_sections = new QVBoxLayout(content);
    m_sections->setContentsMargins(20, 20, 20, 20);
    m_sections->setSpacing(18);
    m_sections->addStretch(1);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
}

GroupedForm *GroupedForm::filling(QWidget *pane)
{
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *form = new GroupedForm(pane);
    layout->addWidget(form);
    return form;
}

FormSection *GroupedForm::addSection(const QString &title)
{
    auto *section = new FormSection(title, widget());
    // Before the closing stretch, so sections stay at the top.
    m_sections->insertWidget(m_sections->count() - 1, section);
    return section;
}

} // namespace quillora
