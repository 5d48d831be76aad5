// Another application's clipboard content. Without arguments: takes the clipboard with the
// fixture's types, prints "owned", stays to serve it and takes it again on each "own" line;
// ends with its input. With "dump": prints the clipboard as this process sees it ("format
// <type>" for each offered type, in order, then "data <type> <hex>" for each content type)
// and exits.
#include "ClipboardFixture.h"
#include "StdinLines.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

using namespace quillora::test;

static void reply(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

static void own()
{
    auto *content = new QMimeData;
    for (const auto &[type, data] : clipboardFixture())
        content->setData(type, data);
    QGuiApplication::clipboard()->setMimeData(content);
    reply("owned");
}

static int dump()
{
    const QMimeData *content = QGuiApplication::clipboard()->mimeData();
    if (!content)
        return 1;
    // What owners answer for themselves (the timestamp differs with every owner).
    static const QStringList protocolTypes{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                           QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS")};
    const QStringList formats = content->formats();
    for (const QString &type : formats)
        reply("format " + type.toUtf8());
    for (const QString &type : formats) {
        if (!protocolTypes.contains(type))
            reply("data " + type.toUtf8() + ' ' + content->data(type).toHex());
    }
    return 0;
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "dump") == 0)
        return dump();

    own();
    StdinLines input([&](const QByteArray *line) {
        if (!line)
            app.quit();
        else if (*line == "own")
            own();
    });
    return app.exec();
}
