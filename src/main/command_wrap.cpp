/*
 * Runs the wrapped command in a session and passes its result on.
 */
#include "main/commands.hpp"
#include "session/wrapped_run.hpp"

namespace tembrix {

Result<int> run_wrap_command(const WrapArgs& args) {
    return session::run_wrapped_session(args.full_history, args.words);
}

}  // namespace tembrix
