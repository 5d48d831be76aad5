// Opens a settings file in a process of its own, so nothing it reads can come from the
// caller's memory. Values cross the pipes in QDataStream form, which keeps every type.
//   userdefaults_probe write PATH   stdin: QVariantMap to store
//   userdefaults_probe read PATH    stdin: QStringList of keys; stdout: QVariantMap of those present
//   userdefaults_probe steps PATH STEP...   each STEP one of "set:KEY" (stores true), "file:MODE"
//                                   or "folder:MODE" (octal chmod); stdout: one line per warning
//                                   ("warning: …") and per set ("saved" or "failed: <reason>")

#include "foundation/UserDefaults.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

using namespace quillora;

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "steps") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        UserDefaults::setWarningHandler([](const QString &message) {
            std::printf("warning: %s\n", qPrintable(message));
            std::fflush(stdout);
        });
        UserDefaults defaults(path);
        for (int i = 3; i < argc; ++i) {
            const QString step = QString::fromLocal8Bit(argv[i]);
            const QString what = step.section(QLatin1Char(':'), 0, 0);
            const QString argument = step.section(QLatin1Char(':'), 1);
            if (what == QLatin1String("set")) {
                defaults.setValue(argument, true);
                const std::optional<QString> failure = defaults.saveFailure();
                std::printf("%s\n", failure ? qPrintable(QStringLiteral("failed: ") + *failure) : "saved");
            } else if (what == QLatin1String("file") || what == QLatin1String("folder")) {
                const QString target = what == QLatin1String("file") ? path : QFileInfo(path).absolutePath();
                if (::chmod(QFile::encodeName(target).constData(), mode_t(argument.toUInt(nullptr, 8))) != 0)
                    return 2;
            } else {
                return 2;
            }
            std::fflush(stdout);
        }
        return 0;
    }
    if (argc != 3)
        return 2;
    QFile input;
    QFile output;
    if (!input.open(stdin, QIODevice::ReadOnly) || !output.open(stdout, QIODevice::WriteOnly))
        return 2;
    QDataStream in(&input);
    QDataStream out(&output);
    UserDefaults defaults(QString::fromLocal8Bit(argv[2]));
    if (std::strcmp(argv[1], "write") == 0) {
        QVariantMap values;
        in >> values;
        if (in.status() != QDataStream::Ok)
            return 2;
        for (auto it = values.begin(); it != values.end(); ++it)
            defaults.setValue(it.key(), it.value());
        return 0;
    }
    if (std::strcmp(argv[1], "read") == 0) {
        QStringList keys;
        in >> keys;
        if (in.status() != QDataStream::Ok)
            return 2;
        QVariantMap values;
        for (const QString &key : keys) {
            if (defaults.contains(key))
                values.insert(key, defaults.value(key));
        }
        out << values;
        return out.status() == QDataStream::Ok ? 0 : 2;
    }
    return 2;
}
