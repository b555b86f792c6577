/*
 * Locates built helpers and makes a separate copy of one per call. Each copy's directory joins a
 * mutex-guarded list, which an exit handler, registered with the first copy, walks to delete them.
 */
#include "support/helper_programs.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef TEMBRIX_TEST_HELPER_DIR
#error "TEMBRIX_TEST_HELPER_DIR must name the directory of the built test helpers"
#endif

namespace tembrix::testing {

namespace {

std::mutex g_mutex;
// Never deleted, so no static destructor can end the list while exit handlers still run.
std::vector<std::filesystem::path>* g_copies = nullptr;

void remove_copies() {
    const std::lock_guard lock(g_mutex);
    if (g_copies == nullptr) return;
    // With an error code, a directory that cannot be removed neither throws out of the exit
    // handler nor keeps the rest from being tried.
    std::error_code ignored;
    for (const auto& dir : *g_copies) std::filesystem::remove_all(dir, ignored);
}

}  // namespace

std::filesystem::path helper_program(std::string_view name) {
    return std::filesystem::path(TEMBRIX_TEST_HELPER_DIR) / name;
}

std::filesystem::path private_helper_copy(std::string_view name) { return private_helper_copy(name, name); }

std::filesystem::path private_helper_copy(std::string_view name, std::string_view file_name) {
    static std::atomic<int> counter{0};
    // The pid tells apart test processes running at once, the counter the calls within one.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tembrix-helper-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    const auto copy = dir / file_name;
    std::filesystem::copy_file(helper_program(name), copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    {
        const std::lock_guard lock(g_mutex);
        if (g_copies == nullptr) {
            g_copies = new std::vector<std::filesystem::path>();
            std::atexit(remove_copies);
        }
        g_copies->push_back(dir);
    }
    return copy;
}

}  // namespace tembrix::testing
