// The history store in a process of its own, so what it reads comes from the file alone.
//   history_probe list PATH          prints the stored items, one JSON object a line
//   history_probe add PATH TEXT      adds an item with TEXT

#include "foundation/UserDefaults.h"
#include "services/history/HistoryService.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>
#include <cstring>

using namespace quillora;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    UserDefaults defaults(QString::fromLocal8Bit(argv[2]));
    HistoryService history(defaults);
    if (std::strcmp(argv[1], "list") == 0 && argc == 3) {
        for (const HistoryItem &item : history.loadHistory())
            std::printf("%s\n", QJsonDocument(item.toJson()).toJson(QJsonDocument::Compact).constData());
        return 0;
    }
    if (std::strcmp(argv[1], "add") == 0 && argc == 4) {
        history.addItem(HistoryItem::create(QString::fromUtf8(argv[3]), std::nullopt, false, std::nullopt, std::nullopt));
        return 0;
    }
    return 2;
}
