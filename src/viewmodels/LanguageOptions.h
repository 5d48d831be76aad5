#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace quillora {

struct TranscriptionLanguageOption {
    QString name;
    // Empty: no language is given to the engine, which detects it itself.
    QString code;
};

// The spoken languages the user can name, in the order they are shown.
const QList<TranscriptionLanguageOption> &transcriptionLanguageOptions();

// Translation target names, in the order they are shown; "None" means no translation.
const QStringList &targetLanguageOptions();

// The display name of the first pair whose code equals `code` exactly; "Auto-Detect" when
// the code is not in the table.
QString transcriptionLanguageName(const QString &code);

} // namespace quillora
