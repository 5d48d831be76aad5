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

#include <cstdio>
#include <cstdlib>

using namespace quillora;

namespace {

template <typename Call>
void report(const char *operation, Call &&call)
{
    QString outcome = QStringLiteral("ok");
    try {
        call();
    } catch (const KeychainError &error) {
        outcome = error.errorDescription();
    }
    std::printf("%s: %s\n", operation, qPrintable(outcome));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const int timeoutMs = argc > 1 ? std::atoi(argv[1]) : 5000;
    KeychainService keychain(std::make_shared<LibsecretStore>(), std::chrono::milliseconds(timeoutMs));
    if (argc > 2) {
        const int rounds = std::atoi(argv[2]);
        for (int round = 0; round < rounds; ++round) {
            report("save", [&] { keychain.save(QStringLiteral("first"), QStringLiteral("rounds")); });
            report("save again", [&] { keychain.save(QStringLiteral("second"), QStringLiteral("rounds")); });
            report("retrieve", [&] { keychain.retrieve(QStringLiteral("rounds")); });
            report("delete", [&] { keychain.deleteItem(QStringLiteral("rounds")); });
        }
        std::printf("rounds: %d\n", rounds);
        return 0;
    }
    report("save", [&] { keychain.save(QStringLiteral("probe-value"), QStringLiteral("probe")); });
    report("retrieve", [&] { keychain.retrieve(QStringLiteral("probe")); });
    report("delete", [&] { keychain.deleteItem(QStringLiteral("probe")); });
    std::printf("shouldUsePersonalAPIKey: %s\n", keychain.shouldUsePersonalAPIKey() ? "true" : "false");
    return 0;
}
