#include "main/commands.hpp"
#include "reports/report_export.hpp"
#include "ui/preview/design_preview.hpp"

namespace tembrix {

Status run_generate_design_tests(const std::string& output) {
    // The page goes in beside its name first, so a failed write never leaves half a page there.
    if (auto written = reports::write_report_file(output, ui::preview::render_design_preview()); !written) {
        return written;
    }
    return print_stdout_line(output);
}

}  // namespace tembrix
