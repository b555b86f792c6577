// Tables of texts and what redaction makes of each, checked row by row with the row named on a
// failure: the shape every redaction test is written in.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "reports/redaction.hpp"

namespace tembrix::reports::testing {

struct RedactionRow {
    std::string input;
    std::string expected;
};

// Whether a text is one JSON document.
inline bool parses_as_json(const std::string& text) {
    return !json::Sorted::parse(text, nullptr, /*allow_exceptions=*/false).is_discarded();
}

// A mask inside escaped text keeps the line's escaping: a line that holds escapes and was JSON is
// JSON after.
inline void expect_escaping_kept(const std::string& input) {
    if (input.find('\\') == std::string::npos || !parses_as_json(input)) return;
    EXPECT_TRUE(parses_as_json(redact_text(input))) << redact_text(input);
}

inline void expect_redacted_rows(const std::vector<RedactionRow>& rows) {
    for (const RedactionRow& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(redact_text(row.input), row.expected);
        expect_escaping_kept(row.input);
    }
}

// Every line of `text` behind a logger's prefix, as a log's tail holds it.
inline std::string behind_prefix(const std::string& text) {
    const std::string prefix = "2024-05-01 12:00:00 app[42]: ";
    std::string out = prefix;
    for (const char c : text) {
        out.push_back(c);
        if (c == '\n') out += prefix;
    }
    return out;
}

// A JSON document under the configuration's rule and under the bundle's copy alike.
inline void expect_json_redacted(const json::Sorted& input, const json::Sorted& expected) {
    json::Sorted config = input;
    redact_config_value(config);
    EXPECT_EQ(config, expected);
    EXPECT_EQ(redacted_copy(input), expected);
}

}  // namespace tembrix::reports::testing
