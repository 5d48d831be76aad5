#include "settings/GroupedForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillora {

GroupedForm::GroupedForm(QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(this);
    content->setAutoFillBackground(false);
    m_sections = new QVBoxLayout(content);
    m_sections->setContentsMargins(20, 20, 20, 20);
    m_sections->setSpacing(16);
    m_sections->addStretch(1);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
}

QGroupBox *GroupedForm::addSection(const QString &title)
{
    auto *section = new QGroupBox(title, widget());
    auto *layout = new QVBoxLayout(section);
    layout->setSpacing(10);
    // Before the closing stretch, so sections stay at the top.
    m_sections->insertWidget(m_sections->count() - 1, section);
    return section;
}

QVBoxLayout *GroupedForm::sectionLayout(QGroupBox *section)
{
    return qobject_cast<QVBoxLayout *>(section->layout());
}

QLabel *GroupedForm::addLabelledRow(QGroupBox *section, const QString &label, QWidget *control)
{
    auto *row = new QHBoxLayout;
    auto *title = new QLabel(label, section);
    title->setBuddy(control);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(control);
    sectionLayout(section)->addLayout(row);
    return title;
}

} // namespace quillora
