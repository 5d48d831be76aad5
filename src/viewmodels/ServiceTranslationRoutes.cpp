/*
 * Routes translation requests to one of two backends: the OpenAI service this object owns, or the
 * shared cloud API client it only refers to. Each method takes a lifetime guard before its single
 * wait, passes the guard's token into the request, and calls the guard's check once the request
 * resumes, before the result is read or returned. The cloud route returns only the translated text
 * out of the client's response.
 */
#include "viewmodels/ServiceTranslationRoutes.h"

#include "services/cloud/QuilloraAPIClient.h"
#include "services/openai/OpenAIService.h"

namespace quillora {

std::unique_ptr<TranslationRoutes> TranslationRoutes::createServiceRoutes()
{
    // The shared client is held by reference, so it must outlive these routes; the OpenAI service
    // is created fresh and owned here.
    return std::make_unique<ServiceTranslationRoutes>(std::make_unique<OpenAIService>(), QuilloraAPIClient::shared());
}

ServiceTranslationRoutes::ServiceTranslationRoutes(std::unique_ptr<OpenAIService> openAIService,
                                                   QuilloraAPIClient &apiClient)
    : m_openAIService(std::move(openAIService)), m_apiClient(apiClient)
{
}

ServiceTranslationRoutes::~ServiceTranslationRoutes() = default;

QCoro::Task<QString> ServiceTranslationRoutes::translateWithOpenAI(QString text, QString targetLanguage, QString apiKey,
                                                                   std::optional<QString> personalizationContext)
{
    // Taken before the wait so its token can go with the request and its check can follow the
    // resumption.
    const Lifetime::Guard alive = m_lifetime.guard();
    QString translated = co_await m_openAIService->translate(text, targetLanguage, apiKey, personalizationContext,
                                                             alive.token());
    alive.check();
    co_return translated;
}

QCoro::Task<QString> ServiceTranslationRoutes::translateWithCloudService(QString text, QString targetLanguage,
                                                                         std::optional<QString> personalizationContext)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // The caller's text, language and optional context go through unchanged; no API key is passed
    // on this route.
    const TranslateResponse response = co_await m_apiClient.translate(text, targetLanguage, personalizationContext,
                                                                      alive.token());
    alive.check();
    co_return response.translatedText;
}

} // namespace quillora
