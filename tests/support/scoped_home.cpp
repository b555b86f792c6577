/*
 * Points environment variables at a test's own folders, either in this process, with the old
 * values put back on destruction, or as a list for a child process.
 */
#include "support/scoped_home.hpp"

#include <cstdlib>
#include <iterator>

namespace tembrix::testing {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied before the change, since setenv may invalidate getenv's pointer; a variable set to
    // nothing stays distinct from an unset one.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// `dir_` is declared before `home_`, so the folder exists before HOME names it and is removed only
// after HOME is restored.
ScopedHome::ScopedHome() : home_("HOME", dir_.path().string()) {}

std::vector<std::pair<std::string, std::string>> home_environment(
    const std::filesystem::path& home, std::vector<std::pair<std::string, std::string>> more) {
    std::vector<std::pair<std::string, std::string>> env{{"HOME", home.string()},
                                                          {"XDG_DATA_HOME", (home / ".local/share").string()},
                                                          {"XDG_CONFIG_HOME", (home / ".config").string()}};
    env.insert(env.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return env;
}

}  // namespace tembrix::testing
