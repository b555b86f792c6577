// A fresh HOME for one configuration test (the XDG variables cleared), with the data directory
// and config.json under it spelled out by hand, so that the tests hold the engine's own paths
// against them.
#pragma once

#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::testing {

class ConfigHome : public ScopedHome {
public:
    [[nodiscard]] std::filesystem::path data_dir() const { return path() / ".local/share/tembrix"; }
    [[nodiscard]] std::filesystem::path config_file() const { return path() / ".config/tembrix/config.json"; }

    void write_config(const std::string& text) const {
        std::filesystem::create_directories(config_file().parent_path());
        write_text(config_file(), text);
    }

    [[nodiscard]] std::string read_config() const { return read_text(config_file()); }
};

}  // namespace tembrix::testing
