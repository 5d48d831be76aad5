#include "platform/linux/clipboard/QtPasteboard.h"

#include "platform/linux/clipboard/PasteboardMimeData.h"
#include "platform/linux/clipboard/QtPasteboardItem.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>

#include <xcb/xcb.h>

#include <cstdlib>

namespace quillora {

namespace {
const QString PlainTextType = QStringLiteral("text/plain");
} // namespace

// Qt's own connection to the X server: the one its clipboard owner window lives on.
struct QtPasteboard::X11Connection {
    xcb_connection_t *connection = nullptr;
    xcb_atom_t selectionAtom = XCB_NONE;
    xcb_atom_t targetsAtom = XCB_NONE;
    uint32_t clientMask = 0; // the bits of a resource id that name its client
    uint32_t ownClient = 0;

    uint32_t clientOf(uint32_t resource) const { return resource & clientMask; }
};

struct QtPasteboard::FetchWatch {
    enum class Target {
        AnyClient,   // the focus was no window: whoever fetches is the target
        Client,      // the client owning the focus window
        ThisProcess, // one of our windows: the paste reads the content in-process
    };

    bool armed = false;
    bool fetched = false;
    const PasteboardMimeData *content = nullptr;
    Target target = Target::AnyClient;
    uint32_t targetClient = 0;
    // The client whose SelectionRequest Qt is serving right now.
    std::optional<uint32_t> requestor;

    void noteRead(const PasteboardMimeData *read)
    {
        if (!armed || read != content)
            return;
        if (requestor) {
            // One request, one read.
            const uint32_t client = *requestor;
            requestor.reset();
            if (target == Target::AnyClient || (target == Target::Client && client == targetClient))
                fetched = true;
        } else if (target == Target::ThisProcess) {
            fetched = true;
        }
    }
};

QtPasteboard::QtPasteboard(Selection selection)
    : m_mode(selection == Selection::Primary ? QClipboard::Selection : QClipboard::Clipboard),
      m_watch(std::make_shared<FetchWatch>()), m_justRead(std::make_shared<std::optional<QList<TypedData>>>())
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    auto connection = std::make_unique<X11Connection>();
    connection->connection = x11->connection();
    if (m_mode == QClipboard::Selection) {
        connection->selectionAtom = XCB_ATOM_PRIMARY;
    } else {
        const char name[] = "CLIPBOARD";
        auto *atom = xcb_intern_atom_reply(
            connection->connection, xcb_intern_atom(connection->connection, 0, sizeof(name) - 1, name), nullptr);
        if (!atom)
            return;
        connection->selectionAtom = atom->atom;
        std::free(atom);
    }
    const char targets[] = "TARGETS";
    if (auto *atom = xcb_intern_atom_reply(
            connection->connection, xcb_intern_atom(connection->connection, 0, sizeof(targets) - 1, targets), nullptr)) {
        connection->targetsAtom = atom->atom;
        std::free(atom);
    }
    connection->clientMask = ~xcb_get_setup(connection->connection)->resource_id_mask;
    // Any id this connection hands out carries its client bits.
    connection->ownClient = connection->clientOf(xcb_generate_id(connection->connection));
    m_x11 = std::move(connection);
    qGuiApp->installNativeEventFilter(this);
}

QtPasteboard::~QtPasteboard()
{
    if (m_x11 && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

QList<Pasteboard::TypedData> QtPasteboard::firstItem()
{
    QList<TypedData> representations;
    const QMimeData *content = QGuiApplication::clipboard()->mimeData(m_mode);
    if (!content)
        return representations;
    for (const QString &type : content->formats()) {
        if (QtPasteboardItem::isProtocolType(type))
            continue;
        // Qt's API cannot tell an empty representation from a failed read: both count as no data.
        QByteArray data = content->data(type);
        if (!data.isEmpty())
            representations.append({type, std::move(data)});
    }
    *m_justRead = representations;
    std::weak_ptr<std::optional<QList<TypedData>>> weakRead = m_justRead;
    QMetaObject::invokeMethod(
        qGuiApp,
        [weakRead] {
            if (auto justRead = weakRead.lock())
                justRead->reset();
        },
        Qt::QueuedConnection);
    return representations;
}

std::optional<QString> QtPasteboard::string()
{
    if (m_justRead->has_value()) {
        // Qt hands out text/plain as UTF-8, whichever text target the owner offered.
        for (const TypedData &representation : **m_justRead) {
            if (representation.type == PlainTextType)
                return QString::fromUtf8(representation.data);
        }
        return std::nullopt;
    }
    const QMimeData *content = QGuiApplication::clipboard()->mimeData(m_mode);
    if (!content || !content->hasText())
        return std::nullopt;
    return content->text();
}

void QtPasteboard::clearContents()
{
    m_justRead->reset();
    QGuiApplication::clipboard()->clear(m_mode);
}

bool QtPasteboard::setString(const QString &text)
{
    return put({{PlainTextType, text.toUtf8()}});
}

std::unique_ptr<PasteboardItem> QtPasteboard::makeItem()
{
    return std::make_unique<QtPasteboardItem>();
}

bool QtPasteboard::writeObjects(std::vector<std::unique_ptr<PasteboardItem>> items)
{
    std::optional<QList<TypedData>> content = QtPasteboardItem::firstContent(items);
    return content && put(std::move(*content));
}

bool QtPasteboard::put(QList<TypedData> representations)
{
    m_justRead->reset();
    // The content may outlive this pasteboard inside QClipboard.
    std::weak_ptr<FetchWatch> weakWatch = m_watch;
    auto *content = new PasteboardMimeData(std::move(representations), [weakWatch](const PasteboardMimeData *read) {
        if (auto watch = weakWatch.lock())
            watch->noteRead(read);
    });
    m_typesAsked = false;
    QGuiApplication::clipboard()->setMimeData(content, m_mode);
    return ownsClipboard(content);
}

bool QtPasteboard::ownsClipboard(const PasteboardMimeData *content) const
{
    if (QGuiApplication::clipboard()->mimeData(m_mode) != content)
        return false;
    if (!m_x11)
        return true;
    // Qt only warns when the server refused the ownership (e.g. for a stale timestamp); ask it.
    auto *reply = xcb_get_selection_owner_reply(
        m_x11->connection, xcb_get_selection_owner(m_x11->connection, m_x11->selectionAtom), nullptr);
    if (!reply)
        return false;
    const bool owned = reply->owner != XCB_NONE && m_x11->clientOf(reply->owner) == m_x11->ownClient;
    std::free(reply);
    return owned;
}

void QtPasteboard::watchForPaste()
{
    FetchWatch &watch = *m_watch;
    watch = FetchWatch{};
    watch.armed = true;
    watch.content =
        dynamic_cast<const PasteboardMimeData *>(QGuiApplication::clipboard()->mimeData(m_mode));
    if (!m_x11)
        return;
    auto *reply = xcb_get_input_focus_reply(m_x11->connection, xcb_get_input_focus(m_x11->connection), nullptr);
    if (!reply)
        return;
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x11->connection)).data->root;
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == root)
        return;
    const uint32_t client = m_x11->clientOf(focus);
    watch.target = client == m_x11->ownClient ? FetchWatch::Target::ThisProcess : FetchWatch::Target::Client;
    watch.targetClient = client;
}

bool QtPasteboard::pasteFetched()
{
    // Only X11 hands the content over lazily.
    if (!m_x11 || !m_watch->armed)
        return true;
    // Once our text is no longer on offer (it was never taken, or another client took the
    // clipboard since), no fetch of it can come.
    if (!m_watch->content || QGuiApplication::clipboard()->mimeData(m_mode) != m_watch->content)
        return true;
    return m_watch->fetched;
}

bool QtPasteboard::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    FetchWatch &watch = *m_watch;
    // Valid only while Qt serves this very event: it calls the content's read synchronously
    // right after the filters have seen the request.
    watch.requestor.reset();
    auto *event = static_cast<xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    auto *request = reinterpret_cast<xcb_selection_request_event_t *>(event);
    if (request->selection != m_x11->selectionAtom)
        return false;
    if (request->target == m_x11->targetsAtom)
        m_typesAsked = true;
    if (!watch.armed)
        return false;
    watch.requestor = m_x11->clientOf(request->requestor);
    // A request Qt refuses reads nothing; forget it before anything else in this process runs.
    std::weak_ptr<FetchWatch> weakWatch = m_watch;
    QMetaObject::invokeMethod(
        qGuiApp,
        [weakWatch] {
            if (auto watch = weakWatch.lock())
                watch->requestor.reset();
        },
        Qt::QueuedConnection);
    return false;
}

} // namespace quillora
