#pragma once

#include <QWidget>

class QLabel;
class QLayout;
class QVBoxLayout;

namespace quillora {

// One section of a settings pane's grouped form: an optional bold header in the secondary
// colour, the rows on a card of the base colour, an optional footer in small secondary text
// under the card. Every pane draws its sections this one way.
class FormSection final : public QWidget {
    Q_OBJECT

public:
    explicit FormSection(const QString &header = {}, QWidget *parent = nullptr);

    void addRow(QWidget *row);
    void addRow(QLayout *row);
    // A row of `label` at the leading edge and `control` at the trailing one; returns the
    // label, whose buddy is `control`.
    QLabel *addLabelledRow(const QString &label, QWidget *control);
    // The column of rows on the card.
    QVBoxLayout *rows() const { return m_rows; }
    // Empty hides the footer.
    void setFooter(const QString &text);
    QLabel *footer() const { return m_footer; }
    QString header() const;

private:
    QLabel *m_header;
    QVBoxLayout *m_rows;
    QLabel *m_footer;
};

} // namespace quillora
