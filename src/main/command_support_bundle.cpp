/*
 * Makes the data directories, exports a support bundle and prints its directory, stopping at the
 * first step that fails.
 */
#include "config/data_dir.hpp"
#include "main/commands.hpp"
#include "support_bundle/bundle.hpp"

namespace tembrix {

Status run_support_bundle() {
    if (auto made = ensure_data_dirs(); !made) return made;
    const auto dir = support_bundle::export_support_bundle();
    if (!dir) return std::unexpected(dir.error());
    return print_stdout_line(dir->string());
}

}  // namespace tembrix
