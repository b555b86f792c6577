// An action acts on the process the person saw, or on nothing: through a real `tembrix
// ui-backend`, with requests in the form the app sends them (the button's instance with them).
// Two unrelated programs of one interpreter share a family: once the one a question or a button
// named has ended, the other keeps its pid and the answer says nothing was done, whether the
// confirmation comes at once or after several updates. Two copies of one script: a Wrap & capture
// ends the copy its question named though the other has taken the lead since, and a Force Quit
// leaves a copy started after its question running. Engine and programs run under a uid of their
// own, so that the engine sees these programs alone.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/copies_of_a_holder.hpp"
#include "platform/process_platform.hpp"

namespace tembrix::service::aimed_instance {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace nobody;

class AimedInstance : public CopiesOfAHolder {
protected:
    AimedInstance() : CopiesOfAHolder("65507") {}

    // The question of `ask` in the open detail of `key`, once the engine names `pid` as the
    // process it is about (the engine reads a new process at its next pass).
    json question_about(const std::string& key, const std::string& ask, int pid) {
        json question;
        const bool named = wait_for(
            [&] {
                if (!shown(key)) return false;
                question = send(ask, key).at("destructiveConfirmation");
                return !question.is_null() && question.at("confirmAction").contains("instance") &&
                       question.at("confirmAction").at("instance").at("pid") == pid;
            },
            std::chrono::minutes(1));
        EXPECT_TRUE(named) << "the question never named pid " << pid << ": " << question.dump(2);
        return question;
    }

    // How many processes the open detail counts ("2 processes").
    std::string process_count() {
        const json detail = snapshot().at("selectedDetail");
        if (detail.is_null()) return {};
        for (const json& line : detail.at("diagnosticsBlock").at("identityLines")) {
            const std::string text = line;
            if (text.ends_with(" process") || text.ends_with(" processes")) return text;
        }
        return {};
    }
};

// The program a question or a button named ends before the confirmation or the click: the other
// program of the family is never taken in its place.
TEST_F(AimedInstance, TheOtherProgramOfTheFamilyKeepsItsPidWhenTheNamedOneHasEnded) {
    const std::string code = holder_code(jobs_);
    const std::string key = fs::canonical(kPython).string();
    start_command(key, {kPython, "-c", code, "40"}, jobs_);
    ASSERT_TRUE(runs_reach(1));
    const int other = started_pids().front();
    start_engine();
    ASSERT_TRUE(wait_for([&] { return shown(key); }, std::chrono::minutes(2))) << "the engine never showed " << key;

    struct Case {
        const char* name;
        const char* ask;      // the question that tells the instance the buttons carry
        const char* answer;   // what is sent once the named program has ended
        bool after_updates;   // several snapshots between its end and the answer
    };
    const Case cases[] = {
        {"force quit confirmed at once", "request_force_quit", "confirm_force_quit", false},
        {"force quit confirmed after several updates", "request_force_quit", "confirm_force_quit", true},
        {"wrap & capture confirmed after several updates", "request_wrap_capture", "confirm_wrap_capture", true},
        {"recover right after", "request_force_quit", "recover", false},
        {"restart right after", "request_force_quit", "restart", false},
    };
    const bool traced = fs::exists("/usr/bin/heaptrack");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the tracer a Wrap & capture captures in place and ends nothing.
        if (!traced && c.answer == std::string("confirm_wrap_capture")) continue;
        const std::size_t runs_before = started_pids().size();
        start_command(key, {kPython, "-c", code, "120"}, jobs_);
        ASSERT_TRUE(runs_reach(runs_before + 1));
        const int named = started_pids().back();
        const json question = question_about(key, c.ask, named);
        if (HasFailure()) return;
        const json instance = question.at("confirmAction").at("instance");
        EXPECT_NE(question.at("message").get<std::string>().find(fmt::format("(pid {})", named)), std::string::npos)
            << question.dump(2);
        const bool confirms = std::string(c.answer).starts_with("confirm");
        if (!confirms) (void)send(c.ask == std::string("request_force_quit") ? "cancel_force_quit" : "cancel_wrap_capture", key);

        ASSERT_EQ(::kill(named, SIGKILL), 0);
        ASSERT_TRUE(wait_for(
            [&] {
                (void)runs(key);  // reaps it
                return !alive(named);
            },
            std::chrono::seconds(30)));
        if (c.after_updates) {
            // The question is withdrawn, and its text never turns into one about the other.
            json last;
            const bool withdrawn = wait_for(
                [&] {
                    last = snapshot();
                    const json& asked = last.at("destructiveConfirmation");
                    if (!asked.is_null()) {
                        EXPECT_NE(asked.at("message").get<std::string>().find(fmt::format("(pid {})", named)),
                                  std::string::npos)
                            << asked.dump(2);
                    }
                    return asked.is_null();
                },
                std::chrono::minutes(1));
            ASSERT_TRUE(withdrawn) << last.dump(2);
            ASSERT_FALSE(last.at("actionFeedback").is_null());
            EXPECT_TRUE(last.at("actionFeedback").value("message", "").ends_with(" has ended; nothing was done."))
                << last.at("actionFeedback").dump(2);
            // A reading of the machine without it, and the answer comes after that.
            ASSERT_TRUE(wait_for([&] { return process_count() == "1 process"; }, std::chrono::minutes(1)));
        }

        const json answer = send(c.answer, key, instance);
        ASSERT_FALSE(answer.at("actionFeedback").is_null()) << answer.dump(2);
        EXPECT_TRUE(answer.at("actionFeedback").value("message", "").ends_with(" has ended; nothing was done."))
            << answer.at("actionFeedback").dump(2);
        EXPECT_TRUE(answer.at("destructiveConfirmation").is_null());
        EXPECT_TRUE(alive(other)) << "the other program keeps its pid";
        EXPECT_EQ(started_pids().size(), runs_before + 1) << "nothing was started";
    }
    EXPECT_TRUE(logged_actions(home_, key).empty()) << "no action was taken";
}

// Two copies of one script, started apart. Wrap & capture ends the copy its question named,
// though the other has taken the lead since; Force Quit ends the copies its question listed and
// leaves one started after it running.
TEST_F(AimedInstance, TwoCopiesEndAsTheQuestionNamedThem) {
    if (!fs::exists("/usr/bin/heaptrack")) GTEST_SKIP() << "heaptrack is not installed (scripts/setup.sh installs it)";
    write_file(jobs_ / "copy.py", holder_code(jobs_));
    const std::string key = "script:python:" + (jobs_ / "copy.py").string();
    // All in one folder: the same words in another folder are another command.
    start_copy(key, jobs_ / "copy.py", {"40"}, jobs_ / "north");
    start_copy(key, jobs_ / "copy.py", {"40"}, jobs_ / "north");
    ASSERT_TRUE(runs_reach(2));
    start_engine();
    ASSERT_TRUE(wait_for([&] { return shown(key); }, std::chrono::minutes(2))) << "the engine never showed " << key;

    // Wrap & capture: asked about the lead, confirmed once the other copy leads.
    json question;
    ASSERT_TRUE(wait_for(
        [&] {
            question = send("request_wrap_capture", key).at("destructiveConfirmation");
            return !question.is_null() && question.at("confirmAction").contains("instance");
        },
        std::chrono::minutes(1)));
    const int named = question.at("confirmAction").at("instance").at("pid");
    const auto first = started_pids();
    const int other = first[0] == named ? first[1] : first[0];
    write_file(jobs_ / fmt::format("grow.{}", other), "");
    ASSERT_TRUE(wait_for([&] { return detail_footprint_mb() > 250; }, std::chrono::minutes(1)))
        << "the other copy grew and leads";
    const json asked = snapshot().at("destructiveConfirmation");
    ASSERT_FALSE(asked.is_null());
    EXPECT_EQ(asked.at("confirmAction").at("instance").at("pid"), named) << "the question stays on its copy";

    const json wrapped = send("confirm_wrap_capture", key, asked.at("confirmAction").at("instance")).at("actionFeedback");
    EXPECT_EQ(wrapped.value("title", ""), "Wrap session started") << wrapped.dump(2);
    EXPECT_NE(wrapped.value("message", "").find(fmt::format("(pid {})", named)), std::string::npos) << wrapped.dump(2);
    ASSERT_TRUE(runs_reach(3)) << "it came back";
    const int again = started_pids().back();
    EXPECT_FALSE(alive(named));
    EXPECT_TRUE(alive(other)) << "the copy that led at the confirmation keeps its pid";

    // Force Quit: asked about both copies; one more started after the question runs on.
    const json force = question_about(key, "request_force_quit", other);
    if (HasFailure()) return;
    start_copy(key, jobs_ / "copy.py", {"40"}, jobs_ / "north");
    ASSERT_TRUE(runs_reach(4));
    const int later = started_pids().back();
    // The engine has read the later copy: the question names it as running on, not as ended.
    json shown_question;
    ASSERT_TRUE(wait_for(
        [&] {
            shown_question = snapshot().at("destructiveConfirmation");
            return !shown_question.is_null() &&
                   shown_question.at("message").get<std::string>().find(fmt::format("(pid {}) keeps running", later)) !=
                       std::string::npos;
        },
        std::chrono::minutes(1)))
        << shown_question.dump(2);
    const json ended = send("confirm_force_quit", key, force.at("confirmAction").at("instance")).at("actionFeedback");
    EXPECT_EQ(ended.value("title", ""), "Force termination sent") << ended.dump(2);
    EXPECT_TRUE(wait_for([&] { return !alive(other) && !alive(again); }, std::chrono::seconds(10)));
    EXPECT_TRUE(alive(later)) << "a copy started after the question keeps its pid";
}

// Two copies of one script with words of their own, `g44.py 40 a` and `g44.py 60 b`. The detail,
// opened while a leads, restarts it: a comes back small as a′ and b leads, but the detail stays
// on a′ while it runs (its line, its commands, the process its buttons are for), and a Recover
// from it ends a′, never b.
TEST_F(AimedInstance, TheDetailStaysOnTheProcessItsRestartStarted) {
    const auto copies = start_a_and_b("g44.py");
    ASSERT_TRUE(copies);
    const auto& [key, a, b] = *copies;
    start_engine();
    // The detail names its process, a, once a leads with what it grew.
    ASSERT_TRUE(detail_acting_on(key, fmt::format("Acts on python3 g44.py 40 a (pid {})", a)));

    const auto ended = instance_of(a);
    ASSERT_TRUE(ended);
    const json restarted = send("restart", key, *ended);
    ASSERT_FALSE(restarted.at("actionFeedback").is_null()) << restarted.dump(2);
    ASSERT_TRUE(runs_reach(3)) << restarted.at("actionFeedback").dump(2);
    const int again = started_pids().back();
    ASSERT_TRUE(alive(b));
    // Once a pass lists a′, the detail is a′'s though b leads the key.
    (void)detail_following(again);
    if (HasFailure()) return;
    ASSERT_TRUE(wait_for([&] { return detail_footprint_mb() < 150; }, std::chrono::minutes(1))) << "b leads now";
    const json detail = snapshot().at("selectedDetail");
    ASSERT_FALSE(detail.is_null());
    EXPECT_EQ(detail.value("actsOnLine", json()), fmt::format("Acts on python3 g44.py 40 a (pid {})", again));
    EXPECT_EQ(detail.at("replacedInstance").at("pid"), a);
    for (const json& action : detail.at("actBlock").at("actions")) {
        if (action.contains("instance")) {
            EXPECT_EQ(action.at("instance").at("pid"), again) << action.dump();
        }
    }
    bool names_again = false;
    for (const json& entry : detail.at("actBlock").at("nextCommands")) {
        const std::string command = entry.at("command");
        EXPECT_FALSE(names_pid(command, b)) << command;
        EXPECT_EQ(command.find(" b"), std::string::npos) << "b's words: " << command;
        names_again = names_again || names_pid(command, again);
    }
    EXPECT_TRUE(names_again) << detail.at("actBlock").dump(2);

    // Recover from the detail, for the process its buttons are for: a′ ends, b keeps its pid.
    const json recovered = send("recover", key, detail.at("startedInstance"));
    ASSERT_FALSE(recovered.at("actionFeedback").is_null()) << recovered.dump(2);
    EXPECT_TRUE(wait_for([&] { return !alive(again); }, std::chrono::seconds(30)))
        << recovered.at("actionFeedback").dump(2);
    EXPECT_TRUE(alive(b)) << recovered.at("actionFeedback").dump(2);
}

}  // namespace
}  // namespace tembrix::service::aimed_instance
