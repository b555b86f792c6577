/*
 * Checks output byte for byte against a stored file and, on a mismatch, builds a message around
 * the first difference.
 */
#include "support/golden.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace tembrix::testing {

::testing::AssertionResult matches_golden(std::string_view name, std::string_view actual) {
    const std::filesystem::path path = std::filesystem::path(TEMBRIX_GOLDEN_DIR) / name;
    const char* update = std::getenv("TEMBRIX_UPDATE_GOLDEN");
    // Written before the read below, so an update run still compares against what reached the
    // disk.
    if (update != nullptr && std::string_view(update) == "1") write_text(path, actual);
    const std::string expected = read_text(path);
    if (expected == actual) return ::testing::AssertionSuccess();
    // If one text is a prefix of the other, this ends at the shorter length.
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    const auto around = [at](std::string_view text) {
        // Up to 40 bytes of lead-in: a difference at byte 100 shows bytes 60 to 139.
        const std::size_t from = at < 40 ? 0 : at - 40;
        return std::string(text.substr(std::min(from, text.size()), 80));
    };
    return ::testing::AssertionFailure() << path.string() << " (" << expected.size() << " bytes) differs from the "
                                         << actual.size() << " bytes written, first at byte " << at
                                         << "\n  golden:  " << around(expected) << "\n  written: " << around(actual);
}

}  // namespace tembrix::testing
