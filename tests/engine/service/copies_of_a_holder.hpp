// Copies of one Python script that hold memory, run by a real `tembrix ui-backend` under a uid of
// the test's own: the script, the runs it records, and the requests that act on one copy of it
// by the process a button or a question was drawn for.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/engine_over_scripts.hpp"
#include "platform/process_platform.hpp"

namespace tembrix::service::nobody {

// Writes "<pid> <folder>" to runs.log in `jobs`, holds argv's MiB and waits; holds 240 MiB more
// once a file grow.<pid> appears there.
inline std::string holder_code(const std::filesystem::path& jobs) {
    return fmt::format(R"py(import os, sys, time
jobs = {}
with open(os.path.join(jobs, "runs.log"), "a") as log:
    log.write(f"{{os.getpid()}} {{os.getcwd()}}\n")
held = [b"x" * (int(sys.argv[1]) << 20)]
while True:
    if len(held) == 1 and os.path.exists(os.path.join(jobs, f"grow.{{os.getpid()}}")):
        held.append(b"y" * (240 << 20))
    time.sleep(0.2)
)py",
                       nlohmann::json(jobs.string()).dump());
}

// Whether `text` names `pid` as a number of its own, not as part of a longer one.
inline bool names_pid(const std::string& text, int pid) {
    return std::regex_search(text, std::regex("(^|[^0-9])" + std::to_string(pid) + "($|[^0-9])"));
}

class CopiesOfAHolder : public EngineOverScripts {
protected:
    using EngineOverScripts::EngineOverScripts;

    // The pids of the runs holder_code recorded, oldest first.
    std::vector<int> started_pids() {
        std::ifstream in(jobs_ / "runs.log");
        std::vector<int> out;
        for (std::string line; std::getline(in, line);) out.push_back(std::stoi(line.substr(0, line.find(' '))));
        return out;
    }
    bool runs_reach(std::size_t count) {
        return wait_for([&] { return started_pids().size() >= count; }, std::chrono::minutes(1));
    }

    // A copy of the script `script` with `words`, started from `folder` and let go by its launcher,
    // as from a terminal that was closed: nothing waits for it.
    void start_copy(const std::string& key, const std::filesystem::path& script, const std::vector<std::string>& words,
                    const std::filesystem::path& folder) {
        open_to_everyone(folder);
        std::vector<std::string> command{"/bin/sh", "-c", "\"$@\" & exit 0", "launcher", kPython, script.string()};
        command.insert(command.end(), words.begin(), words.end());
        start_command(key, std::move(command), folder);
    }

    // `name` written as holder_code, then started from the job folder as `name 40 a` and, once a
    // runs, as `name 60 b`; a grows until it leads. The family's key and the pids of a and b.
    struct AAndB {
        std::string key;
        int a = 0;
        int b = 0;
    };
    std::optional<AAndB> start_a_and_b(const std::string& name) {
        const std::filesystem::path script = jobs_ / name;
        write_file(script, holder_code(jobs_));
        AAndB out{.key = "script:python:" + script.string()};
        start_copy(out.key, script, {"40", "a"}, jobs_);
        if (!runs_reach(1)) return std::nullopt;
        out.a = started_pids().back();
        start_copy(out.key, script, {"60", "b"}, jobs_);
        if (!runs_reach(2)) return std::nullopt;
        out.b = started_pids().back();
        write_file(jobs_ / fmt::format("grow.{}", out.a), "");
        return out;
    }

    // The identity of `pid` now, as a control carries it; none once it has ended.
    static std::optional<nlohmann::json> instance_of(int pid) {
        const auto machine = platform::make_linux_platform();
        const auto identity = platform::current_identity(*machine, pid);
        if (!identity) return std::nullopt;
        return nlohmann::json{{"pid", pid}, {"startTimeUs", identity->start_time_us}};
    }

    // The detail of `key`, opened until it says it acts on `line` (at most two minutes).
    std::optional<nlohmann::json> detail_acting_on(const std::string& key, const std::string& line) {
        nlohmann::json detail;
        const bool said = wait_for(
            [&] {
                detail = send("select_detail", key).at("selectedDetail");
                return !detail.is_null() && detail.value("actsOnLine", nlohmann::json()) == line;
            },
            std::chrono::minutes(2));
        EXPECT_TRUE(said) << "the detail never said \"" << line << "\": " << detail.dump(2);
        if (!said) return std::nullopt;
        return detail;
    }

    // A dispatchAction in the object form, with the instance the control carried when there is one.
    nlohmann::json send(const std::string& action, const std::string& key, const nlohmann::json& instance = nullptr) {
        nlohmann::json line{{"kind", "dispatchAction"}, {"actionId", action}, {"targetKey", key}};
        if (!instance.is_null()) line["instance"] = instance;
        return request(line).at("snapshot");
    }

    // The open detail once its process is the one `pid` names as started by an action from it.
    nlohmann::json detail_following(int pid) {
        nlohmann::json detail;
        const bool followed = wait_for(
            [&] {
                detail = snapshot().at("selectedDetail");
                return !detail.is_null() && !detail.at("startedInstance").is_null() &&
                       detail.at("startedInstance").at("pid") == pid;
            },
            std::chrono::minutes(1));
        EXPECT_TRUE(followed) << "the detail never followed pid " << pid << ": " << detail.dump(2);
        return detail;
    }

    // The footprint the open detail shows, in MB.
    double detail_footprint_mb() {
        const nlohmann::json detail = snapshot().at("selectedDetail");
        if (detail.is_null()) return 0;
        for (const nlohmann::json& metric : detail.at("diagnosticsBlock").at("metrics")) {
            if (metric.at("label") != "Footprint") continue;
            const std::string value = metric.at("value");
            const double amount = std::stod(value);
            return value.find("GB") != std::string::npos ? amount * 1000 : amount;
        }
        return 0;
    }
};

}  // namespace tembrix::service::nobody
