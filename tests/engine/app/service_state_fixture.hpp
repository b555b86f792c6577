// A fresh HOME with the engine's data directories and store, and a service context over it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/collector.hpp"
#include "app/control_channels.hpp"
#include "app/service_state.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "process_meta/sampler.hpp"
#include "store/store.hpp"

namespace tembrix::app::testing {

// Sets an environment variable (or removes it) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        // Copied into a string before the change below, since setenv or unsetenv may invalidate
        // the pointer getenv returns. A variable that was set but empty is kept as an empty
        // string, while one that was absent leaves `previous_` without a value.
        if (const char* old = std::getenv(name_.c_str())) previous_ = old;
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        // Puts back what the constructor found: an absent variable is removed again, not set to
        // "". Two objects on one name must end in reverse order of creation, or the older value is
        // overwritten by the newer object's.
        if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    // A copy would restore the variable a second time, perhaps over a later change.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

class ServiceHome {
public:
    ServiceHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tembrix-app-test-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so `root_` can take the path only
        // after this call.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        // The environment has to point at the new folder before the data directories are made and
        // the store is opened.
        home_.emplace("HOME", root_.string());
        xdg_data_home_.emplace("XDG_DATA_HOME", std::nullopt);
        xdg_config_home_.emplace("XDG_CONFIG_HOME", std::nullopt);
        if (auto made = ensure_data_dirs(); !made) throw std::runtime_error(made.error().to_string());
        auto opened = open_store();
        if (!opened) throw std::runtime_error(opened.error().to_string());
        store_.emplace(std::move(*opened));
    }
    ~ServiceHome() {
        // The store is let go while its folder still exists and HOME still names it; the folder is
        // removed last.
        store_.reset();
        home_.reset();
        xdg_data_home_.reset();
        xdg_config_home_.reset();
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ServiceHome(const ServiceHome&) = delete;
    ServiceHome& operator=(const ServiceHome&) = delete;

    [[nodiscard]] const SharedStore& store() const { return *store_; }
    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    // Worked out at each call, not remembered from construction.
    [[nodiscard]] std::filesystem::path data() const { return data_dir(); }

    // A context over this home's store; the platform is the machine's unless one is given.
    [[nodiscard]] BackendContext context(TembrixConfig config = {},
                                         std::shared_ptr<platform::ProcessPlatform> platform = nullptr) const {
        // Each call builds its own configuration, handles and channels, so two contexts of one
        // home have the store in common.
        auto shared_config = std::make_shared<SharedConfig>();
        shared_config->config = std::move(config);
        ControlChannels channels = make_control_channels();
        return BackendContext{
            .config = shared_config,
            .store = *store_,
            .monitor = make_monitor_handle(),
            .artifacts = make_artifact_list_handle(),
            .ui_state = make_ui_state_handle(),
            .shutdown_tx = channels.shutdown_tx,
            .wake_tx = channels.wake_tx,
            .update_rx = make_update_channel(),
            .frontmost_pid = process_meta::make_frontmost_pid_cell(),
            .platform = std::move(platform),
        };
    }

private:
    std::filesystem::path root_;
    std::optional<ScopedEnv> home_;
    // Cleared, so the data directory follows HOME.
    std::optional<ScopedEnv> xdg_data_home_;
    std::optional<ScopedEnv> xdg_config_home_;
    // Declared last, so if the constructor throws, members are undone in reverse and the variables
    // already changed are restored.
    std::optional<SharedStore> store_;
};

}  // namespace tembrix::app::testing
