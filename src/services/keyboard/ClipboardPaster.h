#pragma once

#include "foundation/Async.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace quillora {

// The paste path of text insertion: save the clipboard, put the text, synthesise the
// paste chord, put the saved clipboard back. Main thread only.
class ClipboardPaster {
public:
    static std::unique_ptr<ClipboardPaster> createSystemPaster();
    virtual ~ClipboardPaster() = default;

    // Cancelling `token` cuts the pauses short; every step still runs. False when nothing
    // was pasted: the text did not become the clipboard or no key could be posted (an error
    // line says so), or the paste chord went out but the focused application never fetched
    // the text (a warning line says so in place of the success line).
    virtual QCoro::Task<bool> pasteViaClipboard(QString text, CancellationToken token = {}) = 0;

    // How the system paster types in this session, when it is not X11's one way: the
    // clipboard, the primary selection and the paste keys chosen, and whether the desktop
    // lets them be used yet; empty until chosen. Logged again whenever that changes.
    const QString &route() const { return m_route; }

protected:
    QString m_route;
};

} // namespace quillora
