#pragma once

#include "foundation/Async.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace quillora {

class OpenAIService;
class QuilloraAPIClient;

// The two ways a text is translated: straight to OpenAI with the user's own key, or
// through the product's cloud service. Both throw the client's error. Main thread only.
class TranslationRoutes {
public:
    virtual ~TranslationRoutes() = default;

    virtual QCoro::Task<QString> translateWithOpenAI(QString text, QString targetLanguage, QString apiKey,
                                                     std::optional<QString> personalizationContext) = 0;
    virtual QCoro::Task<QString> translateWithCloudService(QString text, QString targetLanguage,
                                                           std::optional<QString> personalizationContext) = 0;

    // Over an OpenAI client of its own and the shared cloud-service client.
    static std::unique_ptr<TranslationRoutes> createServiceRoutes();
};

} // namespace quillora
