#include "platform/linux/wayland/WaylandPasteboard.h"

#include "platform/linux/clipboard/QtPasteboardItem.h"

#include <QCoro/QCoroFuture>

namespace quillora {

namespace {
// The types plain text goes by on Wayland and, through XWayland, on X: the first is the
// Wayland convention, the others are what X clients and older toolkits ask for.
const QStringList TextTypes{
    QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"), QStringLiteral("UTF8_STRING"),
    QStringLiteral("TEXT"), QStringLiteral("STRING"),
};

QList<Pasteboard::TypedData> resultOf(const QFuture<QList<Pasteboard::TypedData>> &future)
{
    return future.resultCount() > 0 ? future.result() : QList<Pasteboard::TypedData>{};
}
} // namespace

WaylandPasteboard::WaylandPasteboard(std::shared_ptr<WaylandSeat> seat, WaylandSeat::Selection selection,
                                     std::unique_ptr<QtPasteboard> xwayland)
    : m_seat(std::move(seat)), m_selection(selection), m_xwayland(std::move(xwayland))
{
}

void WaylandPasteboard::pastedAlongWith(WaylandPasteboard &clipboard)
{
    m_along = &clipboard;
}

QtPasteboard *WaylandPasteboard::xwaylandAlong() const
{
    return m_along && !dataControl() && !m_along->dataControl() ? m_along->m_xwayland.get() : nullptr;
}

bool WaylandPasteboard::throughDataControl(const WaylandSeat::Capabilities &offered, WaylandSeat::Selection selection)
{
    return !offered.dataControl.isEmpty()
           && (selection == WaylandSeat::Selection::Clipboard || offered.primarySelection);
}

bool WaylandPasteboard::dataControl() const
{
    return throughDataControl(m_seat->capabilities(), m_selection);
}

std::optional<QString> WaylandPasteboard::textOf(const QList<TypedData> &representations)
{
    // In the order of TextTypes: UTF-8 before the types that may be Latin-1.
    for (const QString &type : TextTypes) {
        for (const TypedData &representation : representations) {
            if (representation.type.compare(type, Qt::CaseInsensitive) == 0)
                return QString::fromUtf8(representation.data);
        }
    }
    return std::nullopt;
}

QCoro::Task<Pasteboard::Contents> WaylandPasteboard::readContents()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // Without its result: a seat ended first leaves the future cancelled, with none.
    co_await QFuture<void>(m_seat->whenSetUp());
    alive.check();
    if (!dataControl()) {
        Contents bridged = co_await m_xwayland->readContents();
        alive.check();
        co_return bridged;
    }
    QFuture<QList<TypedData>> read = m_seat->read(m_selection);
    co_await QFuture<void>(read);
    alive.check();
    Contents contents;
    contents.firstItem = resultOf(read);
    contents.string = textOf(contents.firstItem);
    co_return contents;
}

QList<Pasteboard::TypedData> WaylandPasteboard::firstItem()
{
    if (!dataControl())
        return m_xwayland->firstItem();
    QFuture<QList<TypedData>> read = m_seat->read(m_selection);
    read.waitForFinished();
    return resultOf(read);
}

std::optional<QString> WaylandPasteboard::string()
{
    if (!dataControl())
        return m_xwayland->string();
    return textOf(firstItem());
}

void WaylandPasteboard::clearContents()
{
    if (!dataControl()) {
        m_xwayland->clearContents();
        return;
    }
    m_seat->clear(m_selection);
    m_offered = 0;
}

bool WaylandPasteboard::setString(const QString &text)
{
    if (!dataControl())
        return m_xwayland->setString(text);
    const QByteArray utf8 = text.toUtf8();
    QList<TypedData> representations;
    for (const QString &type : TextTypes)
        representations.append({type, utf8});
    return put(std::move(representations));
}

std::unique_ptr<PasteboardItem> WaylandPasteboard::makeItem()
{
    if (!dataControl())
        return m_xwayland->makeItem();
    return std::make_unique<QtPasteboardItem>();
}

bool WaylandPasteboard::writeObjects(std::vector<std::unique_ptr<PasteboardItem>> items)
{
    if (!dataControl())
        return m_xwayland->writeObjects(std::move(items));
    std::optional<QList<TypedData>> content = QtPasteboardItem::firstContent(items);
    return content && put(std::move(*content));
}

bool WaylandPasteboard::put(QList<TypedData> representations)
{
    m_offered = m_seat->offer(m_selection, std::move(representations));
    return m_offered != 0;
}

void WaylandPasteboard::watchForPaste()
{
    if (!dataControl()) {
        m_xwayland->watchForPaste();
        if (QtPasteboard *along = xwaylandAlong())
            along->watchForPaste();
        return;
    }
    m_seat->armFetchWatch();
}

bool WaylandPasteboard::pasteFetched()
{
    if (!dataControl()) {
        QtPasteboard *along = xwaylandAlong();
        return m_xwayland->pasteFetched() || (along && along->pasteFetched());
    }
    // Once the text is no longer on offer (another client took the selection), no fetch of
    // it can come.
    return m_seat->fetchedSinceArmed() || !m_seat->isOffered(m_offered);
}

bool WaylandPasteboard::handedOver()
{
    // The compositor asks a new owner of an XWayland selection for its types as soon as it
    // learns of it.
    if (QtPasteboard *along = xwaylandAlong())
        return m_xwayland->typesAsked() && along->typesAsked();
    return true;
}

} // namespace quillora
