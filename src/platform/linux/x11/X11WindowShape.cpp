#include "platform/linux/x11/X11WindowShape.h"
#include "platform/SystemBackends.h"

#include <QGuiApplication>
#include <QtMath>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <vector>

namespace quillora {

namespace {
bool compositingManagerRuns(Display *display, int screen)
{
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != None;
}

// Whether a window manager has put `window` into a frame of its own.
bool framed(Display *display, ::Window window)
{
    ::Window root = None;
    ::Window parent = None;
    ::Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    if (children)
        XFree(children);
    return parent != None && parent != root;
}
} // namespace

void X11WindowShape::setOpaqueRegion(QWindow &window, const QRegion &region)
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    int eventBase = 0;
    int errorBase = 0;
    if (!display || !XShapeQueryExtension(display, &eventBase, &errorBase))
        return;
    const ::Window id = window.winId();
    // The shape is in the server's pixels; the region in Qt's scaled ones.
    const qreal ratio = window.devicePixelRatio();
    std::vector<XRectangle> rectangles;
    for (const QRect &rect : region) {
        const QRect device(QPoint(qFloor(rect.left() * ratio), qFloor(rect.top() * ratio)),
                           QPoint(qCeil((rect.right() + 1) * ratio) - 1, qCeil((rect.bottom() + 1) * ratio) - 1));
        rectangles.push_back(XRectangle{static_cast<short>(device.x()), static_cast<short>(device.y()),
                                        static_cast<unsigned short>(device.width()),
                                        static_cast<unsigned short>(device.height())});
    }
    const int count = static_cast<int>(rectangles.size());
    XShapeCombineRectangles(display, id, ShapeInput, 0, 0, rectangles.data(), count, ShapeSet, Unsorted);
    // A frame takes the clicks its client's input shape leaves out, unless the window manager
    // gives the frame that shape too, and not all do (Openbox does not); the bounding shape
    // every window manager gives its frames. So only an unframed window under a compositing
    // manager keeps its whole surface, with the soft edges and the shadow drawn around the card.
    if (compositingManagerRuns(display, DefaultScreen(display)) && !framed(display, id))
        XShapeCombineMask(display, id, ShapeBounding, 0, 0, None, ShapeSet);
    else
        XShapeCombineRectangles(display, id, ShapeBounding, 0, 0, rectangles.data(), count, ShapeSet, Unsorted);
    XFlush(display);
}

std::unique_ptr<WindowShape> SystemBackends::windowShape()
{
    return std::make_unique<X11WindowShape>();
}

} // namespace quillora
