// Opens a settings file in a process of its own, so nothing it reads can come from the
// caller's memory. Values cross the pipes in QDataStream form, which keeps every type.
//   userdefaults_probe write PATH   stdin: QVariantMap to store
//   userdefaults_probe read PATH    stdin: QStringList of keys; stdout: QVariantMap of those present

#include "foundation/UserDefaults.h"

#include <QDataStream>
#include <QFile>

#include <cstdio>
#include <cstring>

using namespace quillora;

int main(int argc, char **argv)
{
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
