// The open detail's commands and buttons are for the process it shows, through a real `tembrix
// ui-backend` with requests in the form the app sends them (each Copy and each button with the
// process it was drawn for). Two copies of one script with words of their own: after the detail's
// Restart of one, its Copy copies the command of the process the Restart started, as its row
// shows it, while the other copy leads. Two copies of one script with the same words started from
// two folders are two commands: after the detail's Wrap & capture of one, its Recover ends that
// one alone. Engine and scripts run under a uid of their own, so that the engine sees these
// scripts alone; a clipboard tool of the test's own keeps what was copied.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/copies_of_a_holder.hpp"
#include "platform/process_platform.hpp"

namespace tembrix::service::detail_copy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace nobody;

class DetailCopy : public CopiesOfAHolder {
protected:
    DetailCopy() : CopiesOfAHolder("65541") {}

    void SetUp() override {
        CopiesOfAHolder::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // What the engine copies lands in bin/clipboard.
        open_to_everyone(bin_);
        write_file(bin_ / "wl-copy", "#!/bin/sh\ncat > \"${0%/*}/clipboard\"\n");
        fs::permissions(bin_ / "wl-copy", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
    }

    void start_engine_with_clipboard() { start_engine({{"PATH", bin_.string() + ":/usr/local/bin:/usr/bin:/bin"}}); }

    // What the clipboard holds; empty before anything was copied.
    std::string clipboard() const {
        std::ifstream in(bin_ / "clipboard", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path bin_ = jobs_ / "bin";
};

// `twin.py 40 a` and `twin.py 60 b` under one key. The detail, opened while a leads, restarts a:
// a′ comes back small and b leads the key. Each Copy of the detail copies the command its row
// shows, naming a′, never b; a Copy drawn for a, or for b, copies nothing and says why.
TEST_F(DetailCopy, CopyAfterTheDetailsRestartCopiesTheCommandOfTheProcessItStarted) {
    const auto copies = start_a_and_b("twin.py");
    ASSERT_TRUE(copies);
    const auto& [key, a, b] = *copies;
    start_engine_with_clipboard();
    ASSERT_TRUE(detail_acting_on(key, fmt::format("Acts on python3 twin.py 40 a (pid {})", a)));

    const auto ended = instance_of(a);
    ASSERT_TRUE(ended);
    const json a_instance = *ended;
    const json restarted = send("restart", key, a_instance);
    ASSERT_FALSE(restarted.at("actionFeedback").is_null()) << restarted.dump(2);
    ASSERT_TRUE(runs_reach(3)) << restarted.at("actionFeedback").dump(2);
    const int again = started_pids().back();
    (void)detail_following(again);
    if (HasFailure()) return;
    ASSERT_TRUE(wait_for([&] { return detail_footprint_mb() < 150; }, std::chrono::minutes(1))) << "b leads now";
    const json detail = snapshot().at("selectedDetail");
    ASSERT_FALSE(detail.is_null());
    ASSERT_EQ(detail.value("actsOnLine", json()), fmt::format("Acts on python3 twin.py 40 a (pid {})", again));

    const json rows = detail.at("actBlock").at("nextCommands");
    ASSERT_FALSE(rows.empty());
    bool names_again = false;
    for (const json& row : rows) {
        const std::string shown = row.at("command");
        SCOPED_TRACE(shown);
        const json& copy = row.at("action");
        ASSERT_TRUE(copy.contains("instance")) << copy.dump();
        EXPECT_EQ(copy.at("instance").at("pid"), again);
        const json answer = send(copy.at("id"), key, copy.at("instance")).at("actionFeedback");
        EXPECT_EQ(answer.value("title", ""), "Command copied") << answer.dump(2);
        EXPECT_EQ(clipboard(), shown) << "the Copy copies what its row shows";
        EXPECT_FALSE(names_pid(clipboard(), b));
        names_again = names_again || names_pid(clipboard(), again);
    }
    EXPECT_TRUE(names_again) << "a copied command names the process the Restart started";

    // A Copy drawn for another process than the detail's copies nothing.
    const std::string before = clipboard();
    const auto b_instance = instance_of(b);
    ASSERT_TRUE(b_instance);
    const struct {
        const char* name;
        json instance;
        std::string message;
    } refused[] = {
        {"a, ended", a_instance,
         fmt::format("Nothing was copied: the process this command was for (pid {}) has ended;", a)},
        {"b, not the detail's", *b_instance,
         fmt::format("Nothing was copied: this command was for pid {}, and the detail now shows pid {}.", b, again)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const json answer = send(rows.front().at("action").at("id"), key, c.instance).at("actionFeedback");
        EXPECT_TRUE(answer.value("message", "").starts_with(c.message)) << answer.dump(2);
        EXPECT_EQ(clipboard(), before);
    }
}

// `eat.py 40` started in d1 and in d2: the same words in two folders are two commands. The
// detail's Wrap & capture ends its own copy and starts it again traced; the detail then names
// that process alone, and its Recover ends it and leaves the copy in d2 running.
TEST_F(DetailCopy, RecoverAfterTheDetailsWrapEndsOnlyTheWrappedCopy) {
    if (!fs::exists("/usr/bin/heaptrack")) GTEST_SKIP() << "heaptrack is not installed (scripts/setup.sh installs it)";
    write_file(jobs_ / "eat.py", holder_code(jobs_));
    const std::string key = "script:python:" + (jobs_ / "eat.py").string();
    start_copy(key, jobs_ / "eat.py", {"40"}, jobs_ / "d1");
    start_copy(key, jobs_ / "eat.py", {"40"}, jobs_ / "d2");
    ASSERT_TRUE(runs_reach(2));
    start_engine_with_clipboard();

    // The detail names its own copy alone: the other runs the same words in another folder.
    const auto first = started_pids();
    const std::regex alone(R"(Acts on python3 eat\.py 40 \(pid ([0-9]+)\))");
    json detail;
    int shown = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            detail = send("select_detail", key).at("selectedDetail");
            std::smatch named;
            const std::string line = detail.is_null() ? "" : detail.value("actsOnLine", json("")).get<std::string>();
            if (!std::regex_match(line, named, alone)) return false;
            shown = std::stoi(named[1].str());
            return true;
        },
        std::chrono::minutes(2)))
        << detail.dump(2);
    ASSERT_TRUE(shown == first[0] || shown == first[1]) << detail.dump(2);
    const int other = first[0] == shown ? first[1] : first[0];

    const auto aimed = instance_of(shown);
    ASSERT_TRUE(aimed);
    const json question = send("request_wrap_capture", key, *aimed).at("destructiveConfirmation");
    ASSERT_FALSE(question.is_null());
    ASSERT_EQ(question.at("confirmAction").at("instance").at("pid"), shown) << question.dump(2);
    EXPECT_EQ(question.at("message").get<std::string>().find("instances"), std::string::npos) << question.dump(2);
    const json wrapped = send("confirm_wrap_capture", key, question.at("confirmAction").at("instance")).at("actionFeedback");
    EXPECT_EQ(wrapped.value("title", ""), "Wrap session started") << wrapped.dump(2);
    ASSERT_TRUE(runs_reach(3)) << wrapped.dump(2);
    const int again = started_pids().back();
    ASSERT_TRUE(alive(other));

    detail = detail_following(again);
    if (HasFailure()) return;
    EXPECT_EQ(detail.value("actsOnLine", json()), fmt::format("Acts on python3 eat.py 40 (pid {})", again));
    const json recovered = send("recover", key, detail.at("startedInstance")).at("actionFeedback");
    ASSERT_FALSE(recovered.is_null());
    EXPECT_EQ(recovered.value("message", "").find("2 of 2"), std::string::npos) << recovered.dump(2);
    EXPECT_TRUE(wait_for([&] { return !alive(again); }, std::chrono::seconds(30))) << recovered.dump(2);
    EXPECT_TRUE(alive(other)) << "the copy in d2 runs on: " << recovered.dump(2);
}

}  // namespace
}  // namespace tembrix::service::detail_copy
