#pragma once

#include <QScrollArea>
#include <QString>

class QVBoxLayout;

namespace quillora {

class FormSection;

// The body of a settings pane: its sections stacked from the top, scrolling when they
// outgrow the window.
class GroupedForm final : public QScrollArea {
    Q_OBJECT
public:
    explicit GroupedForm(QWidget *parent = nullptr);
    // A form that fills the whole of `pane`.
    static GroupedForm *filling(QWidget *pane);

    // A new section at the end; an empty title gives a section without header.
    FormSection *addSection(const QString &title);

private:
    QVBoxLayout *m_sections;
};

} // namespace quillora
