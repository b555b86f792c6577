// A fresh HOME for one configuration test, with the data directory and config.json under it
// spelled out by hand, so that the tests hold the engine's own paths against them.
#pragma once

#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::testing {

class ConfigHome : public ScopedHome {
public:
    [[nodiscard]] std::filesystem::path data_dir() const { return path() / "Library/Application Support/Tembrix"; }
    [[nodiscard]] std::filesystem::path config_file() const { return data_dir() / "config.json"; }

    void write_config(const std::string& text) const {
        std::filesystem::create_directories(data_dir());
        write_text(config_file(), text);
    }

    [[nodiscard]] std::string read_config() const { return read_text(config_file()); }
};

}  // namespace tembrix::testing
