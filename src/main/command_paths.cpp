// print-config-path and print-data-dir: neither creates nor reads anything.
#include "common/text.hpp"
#include "config/config.hpp"
#include "main/commands.hpp"

namespace tembrix {

Status print_config_path() { return print_stdout_line(text::repair_utf8(config_path().string())); }

Status print_data_dir() { return print_stdout_line(text::repair_utf8(data_dir().string())); }

}  // namespace tembrix
