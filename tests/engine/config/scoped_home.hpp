// A fresh temporary directory as HOME for one test; the previous HOME comes back afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tembrix::testing {

// HOME belongs to the whole process, so objects of this class must be nested and not overlap
// otherwise: each destructor puts back the value its own constructor found.
class ScopedHome {
public:
    ScopedHome() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string; the
        // finished name is copied into root_ only afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "tembrix-config-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        // Left empty when HOME was unset, so that the destructor can tell that from an empty value
        // and unset it again.
        if (const char* old = std::getenv("HOME")) previous_ = old;
        ::setenv("HOME", root_.c_str(), 1);
    }
    ~ScopedHome() {
        if (previous_) {
            ::setenv("HOME", previous_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // A destructor must not throw, so a failed removal is dropped through the error_code
        // overload.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path data_dir() const { return root_ / "Library/Application Support/Tembrix"; }
    [[nodiscard]] std::filesystem::path config_file() const { return data_dir() / "config.json"; }

    void write_config(const std::string& text) const {
        std::filesystem::create_directories(data_dir());
        std::ofstream out(config_file(), std::ios::binary | std::ios::trunc);
        out << text;
    }

    [[nodiscard]] std::string read_config() const {
        std::ifstream in(config_file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path root_;
    std::optional<std::string> previous_;
};

}  // namespace tembrix::testing
