// A value named by a key word goes whatever syntax carries it: quoted lists, XML elements and
// attributes, YAML block scalars and unquoted values with spaces; words that only look like such
// a value stay. Each shape is also tried behind a log prefix, on every line it spans.
#include "reports/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/reports/redaction_rows.hpp"

namespace tembrix::reports {
namespace {

struct KeyedCase {
    std::string input;
    std::string expected;
};

// Every line of `text` behind `prefix`.
std::string each_line_behind(const std::string& prefix, const std::string& text) {
    std::string out = prefix;
    for (const char c : text) {
        out.push_back(c);
        if (c == '\n') out += prefix;
    }
    return out;
}

const std::vector<KeyedCase> kKeyedShapes{
    // Lists: a quoted key and the quoted element after it.
    {"args ['--password', 'hunter2', '--token', '[REDACTED]']", "args ['--password', '[REDACTED]', '--token', '[REDACTED]']"},
    {R"(argv ["--password", "hunter2"])", R"(argv ["--password", "[REDACTED]"])"},
    {R"(fields=("api_key",  "two words", "mode"))", R"(fields=("api_key",  "[REDACTED]", "mode"))"},
    {"['--password', '--stdin'] ['mode', 'fast'] ['--token', ''] ['secret']",
     "['--password', '--stdin'] ['mode', 'fast'] ['--token', ''] ['secret']"},
    {"['--token-file', '/etc/tembrix/token', '--token-file', 'tok3n']",
     "['--token-file', '/etc/tembrix/token', '--token-file', '[REDACTED]']"},
    // XML: an element's text, a value attribute beside a key or name attribute.
    {"<password>S3cr3tP4ss</password>", "<password>[REDACTED]</password>"},
    {"<ApiKey> Ab3dEf6h </ApiKey><user>bob</user>", "<ApiKey> [REDACTED] </ApiKey><user>bob</user>"},
    {R"(<db:password type="plain">two words to the end  )", R"(<db:password type="plain">[REDACTED]  )"},
    {R"(<add key="ApiKey" value="Ab3dEf6hIj9kLm2nOp5qRs" />)", R"(<add key="ApiKey" value="[REDACTED]" />)"},
    {R"(<input value='hunter 2' type="password" name="password">)",
     R"(<input value='[REDACTED]' type="password" name="password">)"},
    {R"(<password/> <password></password> <add key="Mode" value="fast"/> <secrets><item>x</item></secrets>)",
     R"(<password/> <password></password> <add key="Mode" value="fast"/> <secrets><item>x</item></secrets>)"},
    {"<tokenFile>./run/token</tokenFile> <passwordPath>/etc/pw</passwordPath>",
     "<tokenFile>./run/token</tokenFile> <passwordPath>/etc/pw</passwordPath>"},
    {R"(<entry key="password">s3cret</entry> <setting name="Password">Ab3d ef</setting> <entry key="mode">fast</entry>)",
     R"(<entry key="password">[REDACTED]</entry> <setting name="Password">[REDACTED]</setting> <entry key="mode">fast</entry>)"},
    // JSON: an escaped quote does not end the value.
    {R"({"password": "ab\"cd XYZ", "user": "bob"})", R"({"password": [REDACTED], "user": "bob"})"},
    // YAML: the lines indented under a block header become one; nested mappings and lists stay.
    {"secret: |\n  S3cr3t line one\n  line two\nmode: fast", "secret: |\n  [REDACTED]\nmode: fast"},
    {"  client_secret: >-\n    folded\n\n    pass phrase\n  user: bob", "  client_secret: >-\n    [REDACTED]\n  user: bob"},
    {"- \"password\": |2+\n    abc\n  other: x", "- \"password\": |2+\n    [REDACTED]\n  other: x"},
    {"password: |\nnext: x\nmode: >\n  folded", "password: |\nnext: x\nmode: >\n  folded"},
    // Unquoted values run over their spaces, up to the next setting or another terminator.
    {"passwd=correct horse battery staple", "passwd=[REDACTED]"},
    {"token=x user=bob status=200", "token=[REDACTED] user=bob status=200"},
    {"api_key: two words; next", "api_key: [REDACTED]; next"},
    {"password: hunter2 \t", "password: [REDACTED] \t"},
    // An identifier before a SQL type declares a column; a file's key before a location names it.
    {"password_hash TEXT NOT NULL, api_token VARCHAR(64), token_id INTEGER",
     "password_hash TEXT NOT NULL, api_token VARCHAR(64), token_id INTEGER"},
    {"password_hash Text1", "password_hash [REDACTED]"},
    {"--token-file=/etc/tembrix/token --token-file ./token.txt TOKEN_PATH=/opt/x secretsDir: ./s",
     "--token-file=/etc/tembrix/token --token-file ./token.txt TOKEN_PATH=/opt/x secretsDir: ./s"},
    {"--token-file=tok3n --token-filename=/etc/x", "--token-file=[REDACTED] --token-filename=[REDACTED]"},
};

TEST(RedactText, ValuesNamedByAKeyInEverySyntax) {
    for (const KeyedCase& c : kKeyedShapes) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact_text(c.input, {}), c.expected);
        const std::string prefix = "2024-05-01 12:00:00 app[42]: ";
        EXPECT_EQ(redact_text(each_line_behind(prefix, c.input), {}), each_line_behind(prefix, c.expected));
    }
}

// A block's lines may carry the log prefix of its header, the clock moving on, or none: a message
// printed whole after one prefix. A key with no header has no block; under it a nested mapping or
// list is no value of its own.
TEST(RedactText, BlockScalarsBehindALogPrefix) {
    const std::vector<KeyedCase> cases{
        {"secrets:\n  - name: x\n    value: y\ntokens:\n  api: x", "secrets:\n  - name: x\n    value: y\ntokens:\n  api: x"},
        {"12:00:01 app: secret: |\n12:00:01 app:   S3cr3t\n12:00:02 app:   more\n12:00:02 app: done",
         "12:00:01 app: secret: |\n12:00:01 app:   [REDACTED]\n12:00:02 app: done"},
        {"12:00:01 app: secret: |\n  S3cr3t\n  more\n12:00:02 app: done", "12:00:01 app: secret: |\n  [REDACTED]\n12:00:02 app: done"},
        {"12:00:01 app: secret: |\n12:00:02 app: done", "12:00:01 app: secret: |\n12:00:02 app: done"},
    };
    for (const KeyedCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact_text(c.input, {}), c.expected);
        EXPECT_EQ(redact_block_scalars(c.input), c.expected);
    }
}

// Lists in a JSON document: each element alone shows nothing, so the value is judged by the key
// beside it, under the configuration's rule as under the bundle's.
TEST(RedactJson, ListedValuesBesideTheirKey) {
    const json::Sorted input = json::Sorted::parse(R"({
        "args": ["--password", "hunter2", "--token", "-", "-v", "token", "two words"],
        "files": ["--token-file", "/etc/tembrix/token"],
        "words": ["password reset", "needed"]
    })");
    const json::Sorted expected = json::Sorted::parse(R"({
        "args": ["--password", "[REDACTED]", "--token", "-", "-v", "token", "[REDACTED]"],
        "files": ["--token-file", "/etc/tembrix/token"],
        "words": ["password reset", "needed"]
    })");
    testing::expect_json_redacted(input, expected);
}

}  // namespace
}  // namespace tembrix::reports
