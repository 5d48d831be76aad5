#pragma once

#include <QString>

namespace quillora {

// The text-translation window and its toast, as the application delegate drives them.
class TranslationWindows {
public:
    virtual ~TranslationWindows() = default;

    virtual void presentTranslationWindow() = 0;
    virtual void dismissTranslationWindow() = 0;
    virtual void showTranslationToast(const QString &message) = 0;
};

} // namespace quillora
