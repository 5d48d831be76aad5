/*
 * Implements both translation routes, holding an owned OpenAI service and a borrowed cloud client,
 * with a lifetime object that the route coroutines take guards from.
 */
#pragma once

#include "viewmodels/TranslationRoutes.h"

namespace quillora {

// The translation routes over the real clients.
class ServiceTranslationRoutes final : public TranslationRoutes {
public:
    ServiceTranslationRoutes(std::unique_ptr<OpenAIService> openAIService, QuilloraAPIClient &apiClient);
    ~ServiceTranslationRoutes() override;

    QCoro::Task<QString> translateWithOpenAI(QString text, QString targetLanguage, QString apiKey,
                                             std::optional<QString> personalizationContext) override;
    QCoro::Task<QString> translateWithCloudService(QString text, QString targetLanguage,
                                                   std::optional<QString> personalizationContext) override;

private:
    // Owned, so it is destroyed with these routes.
    std::unique_ptr<OpenAIService> m_openAIService;
    // Not owned; must outlive this object.
    QuilloraAPIClient &m_apiClient;
    // Declared last, so it is destroyed first, before the service and the client reference.
    Lifetime m_lifetime;
};

} // namespace quillora
