// How an engine child ended, as the stdio client saw it once the child had been reaped, and the
// words the app uses for it.
#pragma once

#include <string>

#include <QMetaType>

namespace tembrix::app_ui {

struct EngineExit {
    enum class Cause {
        Exited,         // ended on its own; `code` is its exit status
        Signalled,      // ended by a signal (kill -9, the out-of-memory killer, a crash); `code` is the signal
        FailedToStart,  // a new engine could not be started; `detail` says why
        Unresponsive,   // gave no reply in time and was stopped by the client; `detail` gives the bound
        Unreadable,     // wrote what is no reply and was stopped by the client; `detail` says what
    };

    Cause cause = Cause::Exited;
    int code = 0;
    std::string detail;

    friend bool operator==(const EngineExit&, const EngineExit&) = default;
};

// One end of one engine. `by_user` when the user's own quit command went to that engine: the
// only end after which no new engine is started by itself.
struct EngineStop {
    EngineExit exit;
    bool by_user = false;

    friend bool operator==(const EngineStop&, const EngineStop&) = default;
};

// "exited with status 1", "was killed by signal 9 (SIGKILL)", "could not be started: <detail>",
// "gave no reply within <detail> and was stopped", "sent <detail> and was stopped".
[[nodiscard]] std::string describe(const EngineExit& exit);

}  // namespace tembrix::app_ui

Q_DECLARE_METATYPE(tembrix::app_ui::EngineStop)
