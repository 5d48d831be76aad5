/*
 * Lays out a settings section as a vertical column: a header label, a base-coloured card frame
 * holding the row layout, and a footer label. Rows go into the card's layout, either directly or
 * as label-plus-control pairs. The header and footer labels are hidden whenever their text is
 * empty.
 */
#include "settings/FormSection.h"

#include "settings/PaneStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillora {

FormSection::FormSection(const QString &header, QWidget *parent)
    : QWidget(parent), m_header(new QLabel(header, this)), m_footer(new QLabel(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    QFont headerFont = PaneStyle::subheadline(font());
    headerFont.setWeight(QFont::DemiBold);
    m_header->setFont(headerFont);
    PaneStyle::setTone(m_header, PaneStyle::Tone::Secondary);
    // An empty header still creates the label, only hidden, so header() returns the empty text.
    m_header->setVisible(!header.isEmpty());
    column->addWidget(m_header);

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("formCard"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setBackgroundRole(QPalette::Base);
    card->setAutoFillBackground(true);
    m_rows = new QVBoxLayout(card);
    m_rows->setContentsMargins(12, 10, 12, 10);
    m_rows->setSpacing(10);
    column->addWidget(card);

    m_footer->setWordWrap(true);
    m_footer->setFont(PaneStyle::caption(font()));
    m_footer->setOpenExternalLinks(true);
    PaneStyle::setTone(m_footer, PaneStyle::Tone::Secondary);
    m_footer->hide();
    column->addWidget(m_footer);
}

void FormSection::addRow(QWidget *row)
{
    m_rows->addWidget(row);
}

void FormSection::addRow(QLayout *row)
{
    m_rows->addLayout(row);
}

QLabel *FormSection::addLabelledRow(const QString &label, QWidget *control)
{
    auto *row = new QHBoxLayout;
    auto *title = new QLabel(label, this);
    // With the buddy set, a mnemonic in the label's text moves focus to the control.
    title->setBuddy(control);
    row->addWidget(title);
    // The stretch pushes the control to the trailing edge, whatever the label's width.
    row->addStretch(1);
    row->addWidget(control);
    m_rows->addLayout(row);
    return title;
}

void FormSection::setFooter(const QString &text)
{
    m_footer->setText(text);
    m_footer->setVisible(!text.isEmpty());
}

QString FormSection::header() const
{
    return m_header->text();
}

} // namespace quillora
