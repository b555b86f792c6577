#include "support/files.hpp"

#include <fstream>
#include <iterator>

namespace tembrix::testing {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

fs::path write_script(const fs::path& dir, const std::string& name, std::string_view body) {
    const fs::path path = dir / name;
    write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return path;
}

}  // namespace tembrix::testing
