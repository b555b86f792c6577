// A real `tembrix ui-backend` over a leaking Python script that Recover ends and that is then
// started again by hand: the new instance runs under the same key with another pid, and the
// outcome of the recovery stays about the program it ended. Engine and script run under a uid of
// their own, so the engine sees this script alone.
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/format_bytes.hpp"
#include "engine/service/engine_over_scripts.hpp"

namespace tembrix::service::recovered {
namespace {

using nlohmann::json;
using namespace nobody;

// The outcome without the sentence on the machine's memory pressure that ends it when the
// pressure moved during the action: that is the machine's doing, not the test's.
std::string without_pressure_sentence(const std::string& summary) {
    static const std::regex kPressureSentence(
        " Pressure (improved|rose) from (normal|elevated|high|emergency) to (normal|elevated|high|emergency)\\.$");
    return std::regex_replace(summary, kPressureSentence, "");
}

class RecoverOutcome : public EngineOverScripts {
protected:
    RecoverOutcome() : EngineOverScripts("65527") {}
};

TEST_F(RecoverOutcome, ARecoveredProgramStaysEndedWhenANewInstanceStarts) {
    const std::string key = start_script("slowleak.py");
    start_engine();
    (void)wait_for_lead(key);

    const platform::Pid first = pid_of(key);
    const json reply = act("recover", key);
    ASSERT_EQ(reply.at("actionFeedback").at("title"), "Recovery completed") << reply.dump(2);
    ASSERT_TRUE(wait_for([&] { return !runs(key); }, std::chrono::seconds(30))) << "the recovery ended pid " << first;
    const std::vector<LoggedAction> written = logged_actions(home_, key);
    ASSERT_EQ(written.size(), 1u);
    ASSERT_TRUE(written[0].pre_footprint);
    EXPECT_EQ(written[0].post_footprint, std::nullopt);
    const std::string held = format_bytes(static_cast<std::uint64_t>(*written[0].pre_footprint));
    ASSERT_TRUE(written[0].summary);
    EXPECT_EQ(without_pressure_sentence(*written[0].summary),
              "Try recovery cleared the observed process tree (" + held + "); keep watching next samples.");

    // A new instance under the same key, with a pid of its own, watched over the collector ticks
    // that make it the lead suspect again.
    EXPECT_EQ(start_script("slowleak.py"), key);
    const json later = wait_for_lead(key);
    const json& incident = later.at("incident");
    const std::string title = row_of(later, key)->at("title");
    const std::string change = incident.at("changeLine");
    EXPECT_TRUE(change.starts_with("Changed: " + title + " ended; it held " + held + "; ")) << change;
    EXPECT_EQ(change.find("dropped footprint"), std::string::npos) << change;

    // The row stands as written: no tick measured the new instance for the recovery.
    EXPECT_EQ(logged_actions(home_, key), written);
}

}  // namespace
}  // namespace tembrix::service::recovered
