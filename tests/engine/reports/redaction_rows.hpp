// Tables of texts and what redaction makes of each, checked row by row with the row named on a
// failure: the shape every redaction test is written in.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/redaction.hpp"

namespace tembrix::reports::testing {

struct RedactionRow {
    std::string input;
    std::string expected;
};

inline void expect_redacted_rows(const std::vector<RedactionRow>& rows) {
    for (const RedactionRow& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(redact_text(row.input), row.expected);
    }
}

}  // namespace tembrix::reports::testing
