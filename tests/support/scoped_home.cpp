#include "support/scoped_home.hpp"

#include <cstdlib>

namespace tembrix::testing {

ScopedHome::ScopedHome() {
    if (const char* old = std::getenv("HOME")) previous_ = old;
    ::setenv("HOME", path().c_str(), 1);
}

ScopedHome::~ScopedHome() {
    if (previous_) {
        ::setenv("HOME", previous_->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

}  // namespace tembrix::testing
