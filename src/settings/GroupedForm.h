#pragma once

#include <QScrollArea>
#include <QString>

class QBoxLayout;
class QGroupBox;
class QLabel;
class QVBoxLayout;

namespace quillora {

// The body of a settings pane: titled sections stacked from the top, scrolling when they
// outgrow the window.
class GroupedForm final : public QScrollArea {
    Q_OBJECT
public:
    explicit GroupedForm(QWidget *parent = nullptr);

    // A new section at the end; an empty title gives a section without header.
    QGroupBox *addSection(const QString &title);
    // The vertical layout of a section made by addSection.
    static QVBoxLayout *sectionLayout(QGroupBox *section);
    // A row of `label` at the leading edge and `control` at the trailing one, added to
    // `section`. Returns the label.
    static QLabel *addLabelledRow(QGroupBox *section, const QString &label, QWidget *control);

private:
    QVBoxLayout *m_sections;
};

} // namespace quillora
