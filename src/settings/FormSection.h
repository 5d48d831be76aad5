#pragma once

#include <QWidget>

class QLabel;
class QLayout;
class QVBoxLayout;

namespace quillora {

// One group of a settings pane's form: an optional header, the rows on a raised card, an
// optional footer in small secondary text under the card.
class FormSection final : public QWidget {
    Q_OBJECT

public:
    explicit FormSection(const QString &header = {}, QWidget *parent = nullptr);

    void addRow(QWidget *row);
    void addRow(QLayout *row);
    // A label on the leading side and `value` on the trailing side.
    void addLabelledValue(const QString &label, QWidget *value);
    // Empty hides the footer.
    void setFooter(const QString &text);
    QLabel *footer() const { return m_footer; }
    QString header() const;

    // Gives `pane` a vertically scrolling column for its sections and returns it.
    static QVBoxLayout *makeScrollingColumn(QWidget *pane);

private:
    QLabel *m_header;
    QVBoxLayout *m_rows;
    QLabel *m_footer;
};

} // namespace quillora
