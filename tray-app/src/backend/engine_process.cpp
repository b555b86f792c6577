/*
 * Sets up an engine child without starting it: program, argument, environment, channels and a hook
 * for the forked child.
 */
#include "backend/engine_process.hpp"

#include <signal.h>
#include <sys/prctl.h>

#include <QProcessEnvironment>

namespace tembrix::app_ui {

std::unique_ptr<QProcess> make_engine_process(const QString& executable,
                                              const std::map<QString, QString>& environment_overrides) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(executable);
    process->setArguments({QStringLiteral("ui-backend")});
    // Without overrides no environment is set, and QProcess then lets the child inherit the app's.
    if (!environment_overrides.empty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : environment_overrides) environment.insert(name, value);
        process->setProcessEnvironment(environment);
    }
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Both settings outlast exec: an ignored signal would stay ignored in the engine, so SIGPIPE
    // has to be reset here.
    process->setChildProcessModifier([] {
        // Runs in the child between fork and exec; the app ignores SIGPIPE, the engine must not.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::signal(SIGPIPE, SIG_DFL);
    });
    return process;
}

}  // namespace tembrix::app_ui
