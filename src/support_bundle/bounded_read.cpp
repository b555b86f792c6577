#include "support_bundle/bounded_read.hpp"

#include <utility>

#include "common/file.hpp"

namespace tembrix::support_bundle {

Result<std::optional<FileTail>> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
    auto file = open_regular_file(path, LastLink::Refused);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) return std::optional<FileTail>();
    auto bytes = (*file)->read_tail(max_bytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() == (*file)->size()) return std::optional(FileTail{std::move(*bytes), false});
    // The first line is only the end of one: it goes, so that no cut line (half a setting, half
    // a UTF-8 character) reaches the bundle.
    const std::size_t newline = bytes->find('\n');
    bytes->erase(0, newline == std::string::npos ? bytes->size() : newline + 1);
    return std::optional(FileTail{std::move(*bytes), true});
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto bytes = read_regular_file(path, {.max_bytes = max_bytes, .last_link = LastLink::Followed});
    if (!bytes || !*bytes) return std::nullopt;
    return std::move(**bytes);
}

}  // namespace tembrix::support_bundle
