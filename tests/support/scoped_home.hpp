// A fresh temporary directory as HOME for one test, so that the data directory and the
// configuration under it are the test's own; XDG_DATA_HOME and XDG_CONFIG_HOME are cleared
// for the test, so they cannot lead the engine to the user's own folders. The previous values
// (or their absence) come back afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace tembrix::testing {

// Sets or removes (no value) one environment variable until destroyed.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

class ScopedHome {
public:
    ScopedHome();
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv home_;
    ScopedEnv data_home_{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv config_home_{"XDG_CONFIG_HOME", std::nullopt};
};

// The variables a child engine needs to keep everything under `home`: HOME, and the XDG places
// set to their defaults under it rather than inherited from the test's own environment; then
// `more`.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> home_environment(
    const std::filesystem::path& home, std::vector<std::pair<std::string, std::string>> more = {});

}  // namespace tembrix::testing
