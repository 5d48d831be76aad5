// Runs the keychain operations once over the Secret Service of whatever session bus the
// environment names, and prints one line per operation: "<operation>: ok" or
// "<operation>: <error description>". The keychain test starts it on buses it prepares
// (none, or one without a Secret Service), since a process keeps its first bus connection.
//   secretstore_probe CALL_TIMEOUT_MS
// With ROUNDS, it instead runs that many rounds of save (new item), save (replacing the value),
// retrieve and delete, and prints "rounds: ROUNDS" (the keychain test counts what they leak).
//   secretstore_probe CALL_TIMEOUT_MS ROUNDS

#include "platform/linux/secret/LibsecretStore.h"
#include "services/account/KeychainService.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstdlib>

using namespace quillora;

namespace {

// Runs one operation to its end on the event loop and prints how it ended.
template <typename Call>
void report(const char *operation, Call &&call)
{
    const QString outcome = QCoro::waitFor([](Call run) -> QCoro::Task<QString> {
        try {
            co_await run();
        } catch (const KeychainError &error) {
            co_return error.errorDescription();
        }
        co_return QStringLiteral("ok");
    }(std::forward<Call>(call)));
    std::printf("%s: %s\n", operation, qPrintable(outcome));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int timeoutMs = argc > 1 ? std::atoi(argv[1]) : 5000;
    KeychainService keychain(std::make_shared<LibsecretStore>(), std::chrono::milliseconds(timeoutMs));
    if (argc > 2) {
        const int rounds = std::atoi(argv[2]);
        for (int round = 0; round < rounds; ++round) {
            report("save", [&] { return keychain.save(QStringLiteral("first"), QStringLiteral("rounds")); });
            report("save again", [&] { return keychain.save(QStringLiteral("second"), QStringLiteral("rounds")); });
            // From the keyring, not from what the saves left in memory.
            keychain.forget(QStringLiteral("rounds"));
            report("retrieve", [&] { return keychain.retrieve(QStringLiteral("rounds")); });
            report("delete", [&] { return keychain.deleteItem(QStringLiteral("rounds")); });
        }
        std::printf("rounds: %d\n", rounds);
        return 0;
    }
    report("save", [&] { return keychain.save(QStringLiteral("probe-value"), QStringLiteral("probe")); });
    report("retrieve", [&] { return keychain.retrieve(QStringLiteral("probe")); });
    report("delete", [&] { return keychain.deleteItem(QStringLiteral("probe")); });
    // The answer, or why there is none.
    bool personal = false;
    report("shouldUsePersonalAPIKey", [&]() -> QCoro::Task<> { personal = co_await keychain.shouldUsePersonalAPIKey(); });
    std::printf("personal key: %s\n", personal ? "true" : "false");
    return 0;
}
