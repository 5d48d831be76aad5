#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace quillora {

// Who may hand the program its keys: the program itself started again by a key binding, or
// the compositor of the session.
namespace SessionPeers {

// The process at the other end of the Wayland display socket the environment names; 0 when
// there is none.
qint64 compositorPid(const QProcessEnvironment &environment);

// Whether the process `pid` runs the file `program` (the same file, by whatever path).
bool runsProgram(qint64 pid, const QString &program);

} // namespace SessionPeers

} // namespace quillora
