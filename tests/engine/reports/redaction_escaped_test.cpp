// Credentials in escaped text (a document written inside a string of another, once or twice) are
// masked as they would be unescaped, and the line's escaping still reads: a JSON line stays JSON,
// and each document written in one of its strings stays one.
#include "reports/redaction.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine/reports/redaction_rows.hpp"

namespace tembrix::reports {
namespace {

using testing::RedactionRow;
using testing::expect_redacted_rows;

// How many strings of a JSON value hold a JSON object or array, at any depth.
std::size_t documents_in(const json::Sorted& value) {
    std::size_t count = 0;
    if (value.is_string()) {
        const auto inner = json::Sorted::parse(value.get_ref<const std::string&>(), nullptr, false);
        if (!inner.is_discarded() && (inner.is_object() || inner.is_array())) count += 1 + documents_in(inner);
    } else if (value.is_array() || value.is_object()) {
        for (const auto& element : value) count += documents_in(element);
    }
    return count;
}

TEST(RedactText, CredentialsInEscapedTextAreMaskedAsTheyAreUnescaped) {
    const std::vector<RedactionRow> rows{
        // Escaped once: a request's body, a payload, an environment's value, a structured log's field.
        {R"(request body="{\"password\": \"Qx7!mPw2Lk9z\"}")", R"(request body="{\"password\": \"[REDACTED]\"}")"},
        {R"(payload: {\"api_key\":\"Zk3pQ9vB2mXc7LwT\",\"user\":\"u1\"})",
         R"(payload: {\"api_key\":\"[REDACTED]\",\"user\":\"u1\"})"},
        {R"("env": "{\"DB_PASS\":\"Pw0rd!Zx81\"}")", R"("env": "{\"DB_PASS\":\"[REDACTED]\"}")"},
        {R"({"level":"info","msg":"request","body":"{\"username\":\"u1\",\"password\":\"Qx7!mPw2Lk9z\"}"})",
         R"({"level":"info","msg":"request","body":"{\"username\":\"u1\",\"password\":\"[REDACTED]\"}"})"},
        // Escaped twice, in a fragment and in a whole line.
        {R"("cfg": "{\"inner\": \"{\\\"client_secret\\\":\\\"Cs9!Lm2Qx7\\\"}\"}")",
         R"("cfg": "{\"inner\": \"{\\\"client_secret\\\":\\\"[REDACTED]\\\"}\"}")"},
        {R"({"msg":"retry","job":"{\"args\":\"{\\\"client_secret\\\":\\\"Cs9!Lm2Qx7\\\"}\"}"})",
         R"({"msg":"retry","job":"{\"args\":\"{\\\"client_secret\\\":\\\"[REDACTED]\\\"}\"}"})"},
        // Several values with a kept one between them; a value holding a quote escaped again; a line
        // that holds a mark already; an argument list; a line break written as an escape.
        {R"({\"password\":\"Qx7!mPw2Lk9z\",\"user\":\"u1\",\"token\":\"Tk8!zQ2m\"})",
         R"({\"password\":\"[REDACTED]\",\"user\":\"u1\",\"token\":\"[REDACTED]\"})"},
        {R"({"body":"{\"password\":\"a\\\"b c\"}"})", R"({"body":"{\"password\":\"[REDACTED]\"}"})"},
        {R"({"note":"[REDACTED] earlier","body":"{\"password\":\"Qx7!mPw2Lk9z\"}"})",
         R"({"note":"[REDACTED] earlier","body":"{\"password\":\"[REDACTED]\"}"})"},
        {R"({"args":"[\"--password\", \"Pw0rd!Zx81\", \"--user\", \"u1\"]"})",
         R"({"args":"[\"--password\", \"[REDACTED]\", \"--user\", \"u1\"]"})"},
        {R"("cfg": "user: u1\npassword: \"Pw0rd!Zx81\"")", R"("cfg": "user: u1\npassword: \"[REDACTED]\"")"},
        // Each line of a text alone.
        {"started\n{\\\"token\\\":\\\"Tk8!zQ2m\\\"}\ndone", "started\n{\\\"token\\\":\\\"[REDACTED]\\\"}\ndone"},
        // A value that would run on to the end of its line ends with the string it stands in.
        {R"({"a":"x \"password: 'hunter2","b":"kept words here"})",
         R"({"a":"x \"password: [REDACTED]","b":"kept words here"})"},
        {R"({"a":"Authorization: Bearer abc.def","b":"\"q\""})", R"({"a":"Authorization: [REDACTED]","b":"\"q\""})"},
        // Escaped look-alikes stay.
        {R"({\"user\":\"u1\",\"retries\":3})", R"({\"user\":\"u1\",\"retries\":3})"},
        {R"({"level":"info","msg":"said \"hello\" on the \"password reset\" page","retries":3})",
         R"({"level":"info","msg":"said \"hello\" on the \"password reset\" page","retries":3})"},
        {R"({"cmd":"grep \"token\" app.log","sql":"SELECT * FROM users WHERE name = \"bob\""})",
         R"({"cmd":"grep \"token\" app.log","sql":"SELECT * FROM users WHERE name = \"bob\""})"},
        {R"(path="C:\\Users\\u1\\" note=\"done\")", R"(path="C:\\Users\\u1\\" note=\"done\")"},
    };
    expect_redacted_rows(rows);
    for (const RedactionRow& row : rows) {
        SCOPED_TRACE(row.input);
        // The bundle's recent log first judges the values on lines below keys, over the whole tail.
        EXPECT_EQ(redact_text(redact_block_scalars(row.input)), row.expected);
        const auto before = json::Sorted::parse(row.input, nullptr, false);
        if (before.is_discarded()) continue;
        const auto after = json::Sorted::parse(redact_text(row.input), nullptr, false);
        ASSERT_FALSE(after.is_discarded());
        EXPECT_EQ(documents_in(after), documents_in(before));
    }
}

}  // namespace
}  // namespace tembrix::reports
