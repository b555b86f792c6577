/*
 * Makes a uniquely named directory under the system's temporary folder and deletes the tree on
 * destruction.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tembrix::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tembrix-test-XXXXXX").string();
    // Fills in the X's in place, so `pattern` then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing from the destructor.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tembrix::testing
