// Two wrapped runs that failed, the latest first, as the engine lists them in the history; the
// second one's title is the caller's (a hostile one, say).
#pragma once

#include <string>
#include <vector>

#include "models/advanced_history.hpp"

namespace tembrix::test {

inline std::vector<app_ui::FailedSessionSnapshot> two_failed_runs(std::string second_title = "npm") {
    return {{.id = "0f1e2d3c-1111-4111-8111-111111111111",
             .title = "slow leak",
             .launch_time_ms = 1712000000000,
             .launched_text = "2m ago",
             .failure_reason = "The run was ended before it closed its session."},
            {.id = "1f1e2d3c-1111-4111-8111-111111111111",
             .title = std::move(second_title),
             .launch_time_ms = 1711800000000,
             .launched_text = "3d ago",
             .failure_reason = "The command exited with status 3."}};
}

}  // namespace tembrix::test
