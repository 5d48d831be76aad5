#pragma once

#include <QString>

namespace quillora {

// The name the user gave this computer, meant for people ("Lena's ThinkPad"); the host name
// when none was given; empty when not even that is known. Returned as the system has it:
// callers that put it on the wire clean it first. May ask a system service, with a short
// time limit. Main thread only.
QString localizedComputerName();

} // namespace quillora
