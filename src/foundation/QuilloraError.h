#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace quillora {

// The one error base: carries the text shown to the user, so an error thrown deep in a
// service reaches the view models unchanged, whatever layers it passes through.
class QuilloraError : public std::exception {
public:
    explicit QuilloraError(QString description)
        : m_description(std::move(description)), m_utf8(m_description.toUtf8())
    {
    }

    const QString &errorDescription() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

} // namespace quillora
