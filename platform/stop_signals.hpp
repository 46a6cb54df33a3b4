#pragma once

namespace velmora::platform {

// SIGINT, SIGTERM and SIGHUP end a client's run with its end messages instead of killing it
// mid-job. The handlers installed here remove the temporary files being written, note the stop
// for stopRequested(), and then call `onStop`, which must itself be async-signal-safe (it
// typically aborts the running request). Handlers do not restart interrupted calls, so a
// blocking wait returns and can look at stopRequested().
void installStopHandlers(void (*onStop)(int signal) = nullptr);

// True once one of those signals has arrived. Message sends then wait only a short grace period
// for a window that does not answer, so the run always ends.
bool stopRequested();

} // namespace velmora::platform
