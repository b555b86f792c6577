// How the app starts an engine child: the stdio client for every engine it runs, and the launch
// check for its one exchange, so that both run the engine the same way.
#pragma once

#include <map>
#include <memory>

#include <QProcess>
#include <QString>

namespace tembrix::app_ui {

// A process, not started yet, for `<executable> ui-backend`: the app's environment with
// `environment_overrides` added or replacing entries, the engine's standard error going straight
// to the app's own (only its standard output carries the protocol), SIGPIPE at its default, and
// the engine ended when the thread that starts it (and so the app) goes, even after a crash, so
// that no orphan keeps holding the engine's lock.
[[nodiscard]] std::unique_ptr<QProcess> make_engine_process(const QString& executable,
                                                            const std::map<QString, QString>& environment_overrides);

}  // namespace tembrix::app_ui
