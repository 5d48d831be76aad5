#include "platform/LogSink.h"
#include "platform/linux/journal/JournalLogSink.h"
#include "platform/linux/logfile/FileLogSink.h"

#include <sys/stat.h>

namespace quillora {

std::unique_ptr<LogSink> createSystemLogSink()
{
    // Without journald, sd_journal_send() succeeds and drops the line: look for its socket.
    struct stat st {};
    if (::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode))
        return std::make_unique<JournalLogSink>();
    return std::make_unique<FileLogSink>();
}

} // namespace quillora
