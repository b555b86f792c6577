// Wrapped runs as History shows them: two real `tembrix wrap` runs of programs whose names hold
// blanks, quotes, brackets and accents, then a real `ui-backend` asked for its history. Each run
// is listed under its program's whole name, as seen when it ran (not at the epoch), and its
// figures are its own program's.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/engine_session.hpp"
#include "engine/session/wrap_fixture.hpp"
#include "support/helper_programs.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using session::wrap_test::Engine;

class WrappedHistory : public session::wrap_test::WrapTest {};

TEST_F(WrappedHistory, RunsAreListedByTheirProgramsWholeNameAndWhenTheyRan) {
    // A capture threshold a steady 5 MiB/s grower reaches within seconds, also on a loaded machine.
    write_config(R"({"startup_grace_secs": 0, "active_sample_interval_secs": 1, "probable_threshold": 40})");
    const std::string quick_name = "odd name's [v2] \u00fc";
    const std::string grower_name = "grow \u00e9t\u00e9 2";
    const fs::path quick = ::tembrix::testing::private_helper_copy("tembrix_test_exit", quick_name);
    const fs::path grower = ::tembrix::testing::private_helper_copy("tembrix_test_grow", grower_name);

    // A program that ends at once: no cycle saw it, its final capture is filed under its name.
    (void)run({"wrap", "--", quick.string()});
    ASSERT_TRUE(status_);
    ASSERT_EQ(status_->code, 0);

    // A program that grows until it has been captured, then is ended.
    Engine engine(home_.path(), {"wrap", "--", grower.string(), "--rate", "5", "--cap", "256"});
    ASSERT_TRUE(engine.read_until([](const std::string&, const std::string& err) {
        return err.find("[tembrix] artifacts captured: ") != std::string::npos;
    })) << engine.err();
    std::smatch pid_line;
    const std::string out = engine.out();
    ASSERT_TRUE(std::regex_search(out, pid_line, std::regex("pid (\\d+)"))) << out;
    ASSERT_EQ(::kill(std::stoi(pid_line[1]), SIGTERM), 0);
    ASSERT_TRUE(engine.finish());

    // The grower's trend is its own growth.
    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 2u);
    for (const SessionRecord& row : rows) {
        if (row.command_argv.front() != grower.string()) continue;
        const json summary = json::parse(::tembrix::testing::read_text(fs::path(row.artifact_dir) / "summary.json"));
        const json& features = summary.at("score").at("features");
        EXPECT_GT(features.at("slope_1m").get<double>(), 0.0) << summary.dump(2);
        EXPECT_GT(features.at("slope_15m").get<double>(), 0.0) << summary.dump(2);
    }

    const std::int64_t first_launch = std::ranges::min(rows, {}, &SessionRecord::launch_time_ms).launch_time_ms;
    testing::EngineSession backend(home_.path());
    const auto reply = backend.request(R"({"kind":"getAdvancedHistory"})");
    ASSERT_TRUE(reply) << backend.err();
    const json history = json::parse(*reply).at("advancedHistory");
    std::vector<std::string> titles;
    for (const json& offender : history.at("offenders")) {
        titles.push_back(offender.at("title"));
        const std::string seen = offender.at("lastSeenText");
        EXPECT_TRUE(std::regex_match(seen, std::regex("\\d+[sm] ago"))) << offender.dump();
        EXPECT_GE(offender.at("lastSeenMs").get<std::int64_t>(), first_launch) << offender.dump();
    }
    std::ranges::sort(titles);
    EXPECT_EQ(titles, (std::vector<std::string>{grower_name, quick_name}));
    EXPECT_EQ(backend.finish(), 0);
}

}  // namespace
}  // namespace tembrix::service
