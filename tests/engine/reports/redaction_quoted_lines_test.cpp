// A command line that quotes hold (a JSON string, "sh -c '…'", the items of a list of arguments)
// is read as the command line it is, and a mask inside escaped text keeps the line's escaping: a
// value piped or given to a program that reads a password on its standard input is masked in each
// of these, as on a line of its own, and the line's quotes stay balanced.
#include "reports/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine/reports/redaction_rows.hpp"

namespace tembrix::reports {
namespace {

using testing::RedactionRow;
using testing::expect_redacted_rows;
using testing::parses_as_json;

TEST(RedactText, CommandLinesInQuotesAreReadAsCommandLines) {
    expect_redacted_rows({
        // The group form, every echo of it, in a JSON string, in sh -c, in bash -lc, in an argument
        // list; the same line unquoted.
        {R"(TASK [samba user] changed: {"cmd": "(echo 'Sm8!pw2024'; echo 'Sm8!pw2024') | smbpasswd -s -a bob", "rc": 0})",
         R"(TASK [samba user] changed: {"cmd": "(echo '[REDACTED]'; echo '[REDACTED]') | smbpasswd -s -a bob", "rc": 0})"},
        {R"(+ sh -c "(echo 'Sm8!pw2024'; echo 'Sm8!pw2024') | smbpasswd -s -a alice")",
         R"(+ sh -c "(echo '[REDACTED]'; echo '[REDACTED]') | smbpasswd -s -a alice")"},
        {R"(bash -lc '{ echo "Sm8!pw"; echo "Sm8!pw"; } | smbpasswd -s -a bob')",
         R"(bash -lc '{ echo "[REDACTED]"; echo "[REDACTED]"; } | smbpasswd -s -a bob')"},
        {R"(["sh","-c","(echo 'Sm8!pw'; echo 'Sm8!pw') | smbpasswd -s -a bob"])",
         R"(["sh","-c","(echo '[REDACTED]'; echo '[REDACTED]') | smbpasswd -s -a bob"])"},
        {R"(['bash', '-lc', "echo 'bob:Ch9!pw' | chpasswd"])", R"(['bash', '-lc', "echo 'bob:[REDACTED]' | chpasswd"])"},
        {R"(['sh', '-c', 'echo root:Ch9!pw | chpasswd'])", R"(['sh', '-c', 'echo root:[REDACTED] | chpasswd'])"},
        {R"((echo 'Sm8!pw2024'; echo 'Sm8!pw2024') | smbpasswd -s -a alice)",
         R"((echo '[REDACTED]'; echo '[REDACTED]') | smbpasswd -s -a alice)"},
        // Quotes in quotes: sh -c in a JSON string, and a group escaped in one.
        {R"({"cmd": "sh -c \"(echo 'Sm8!pw'; echo 'Sm8!pw') | smbpasswd -s -a bob\"", "rc": 0})",
         R"({"cmd": "sh -c \"(echo '[REDACTED]'; echo '[REDACTED]') | smbpasswd -s -a bob\"", "rc": 0})"},
        {R"({"cmd": "{ echo \"Sm8!pw2024\"; echo \"Sm8!pw2024\"; } | smbpasswd -s -a bob", "rc": 0})",
         R"({"cmd": "{ echo \"[REDACTED]\"; echo \"[REDACTED]\"; } | smbpasswd -s -a bob", "rc": 0})"},
        // A program in quotes also reads what is piped into the shell that runs them.
        {R"(echo 'Sm8!pw' | sh -c "sudo -S true")", R"(echo '[REDACTED]' | sh -c "sudo -S true")"},
        // Look-alikes: the group and the quoted pipe feed no reader, and a quote in prose opens no line.
        {R"({"cmd": "(echo 'alpha'; echo 'beta') | sort", "rc": 0})", R"({"cmd": "(echo 'alpha'; echo 'beta') | sort", "rc": 0})"},
        {R"(sh -c "echo 'motd text' | sudo tee /etc/motd")", R"(sh -c "echo 'motd text' | sudo tee /etc/motd")"},
        {R"(["sh","-c","echo ok | wc -l"])", R"(["sh","-c","echo ok | wc -l"])"},
        {"it's set: echo Sm8pw | sudo -S true, isn't it", "it's set: echo [REDACTED] | sudo -S true, isn't it"},
    });
}

TEST(RedactText, MasksInEscapedTextKeepTheEscaping) {
    expect_redacted_rows({
        {R"({"cmd":"echo \"Vx9!sudoPw\" | sudo -S apt-get update","rc":0})",
         R"({"cmd":"echo \"[REDACTED]\" | sudo -S apt-get update","rc":0})"},
        {R"({"cmd":"docker login -u me --password-stdin <<< \"Dk7!pass\" registry.example.com"})",
         R"({"cmd":"docker login -u me --password-stdin <<< \"[REDACTED]\" registry.example.com"})"},
        {R"({"cmd":"docker login -u me --password-stdin <<< \"Dk7!pass\""})",
         R"({"cmd":"docker login -u me --password-stdin <<< \"[REDACTED]\""})"},
        {R"({"cmd":"net use \\\\server\\share \"Nt5!pw\" /user:bob"})",
         R"({"cmd":"net use \\\\server\\share \"[REDACTED]\" /user:bob"})"},
        {R"({"cmd":"echo \"bob:Ch9!pw\" | chpasswd","rc":0})", R"({"cmd":"echo \"bob:[REDACTED]\" | chpasswd","rc":0})"},
        // A value ending in a backslash, one holding an escaped quote, one quoted as \u0022 or \u0027.
        {R"({"cmd":"echo \"Pw7!\\\\\" | sudo -S true"})", R"({"cmd":"echo \"[REDACTED]\" | sudo -S true"})"},
        {R"({"cmd":"echo Pw7!\\\\ | sudo -S true"})", R"({"cmd":"echo [REDACTED] | sudo -S true"})"},
        {R"({"cmd":"echo \"a7!\\\"b\" | sudo -S true"})", R"({"cmd":"echo \"[REDACTED]\" | sudo -S true"})"},
        {R"({"cmd":"echo \u0022Vx9!sudoPw\u0022 | sudo -S true"})", R"({"cmd":"echo \u0022[REDACTED]\u0022 | sudo -S true"})"},
        {R"({"cmd":"echo \u0027Vx9!sudoPw\u0027 | sudo -S true"})", R"({"cmd":"echo \u0027[REDACTED]\u0027 | sudo -S true"})"},
        // Escaped twice; a flag's value that the string's end closes.
        {R"({"job":"{\"cmd\":\"echo \\\"Pw9!x\\\" | sudo -S true\"}"})",
         R"({"job":"{\"cmd\":\"echo \\\"[REDACTED]\\\" | sudo -S true\"}"})"},
        {R"({"cmd":"mysql -u bob -p\"My5!pw\""})", R"({"cmd":"mysql -u bob -p[REDACTED]"})"},
        {R"({"job":"{\"cmd\":\"mysql -p\\\"My5!pw\\\"\"}"})", R"({"job":"{\"cmd\":\"mysql -p[REDACTED]\"}"})"},
        {R"({"cmd":"mongosh -u bob -p"})", R"({"cmd":"mongosh -u bob -p"})"},
        // Look-alikes keep their escaped quotes.
        {R"({"cmd":"echo \"hello\" | sudo tee /etc/motd"})", R"({"cmd":"echo \"hello\" | sudo tee /etc/motd"})"},
        {R"({"cmd":"echo \"a\\\\\" | sort"})", R"({"cmd":"echo \"a\\\\\" | sort"})"},
    });
}

TEST(RedactText, AValuePipedToAReaderIsMaskedWhateverStandsBetween) {
    expect_redacted_rows({
        {R"(cat <<< "Dk7!pass" | docker login --password-stdin -u me)",
         R"(cat <<< "[REDACTED]" | docker login --password-stdin -u me)"},
        {R"(cat <<<'Dk7!pass' | sudo -S true)", R"(cat <<<'[REDACTED]' | sudo -S true)"},
        {R"(echo 'Dk7!pass' | tr -d '\n' | docker login --password-stdin -u me)",
         R"(echo '[REDACTED]' | tr -d '\n' | docker login --password-stdin -u me)"},
        {R"(printf 'Dk7!pass' | base64 -d | podman login --password-stdin -u me quay.io)",
         R"(printf '[REDACTED]' | base64 -d | podman login --password-stdin -u me quay.io)"},
        {R"(cat <<< "Dk7!pass" | tr -d '\n' | helm registry login --password-stdin -u me r.example)",
         R"(cat <<< "[REDACTED]" | tr -d '\n' | helm registry login --password-stdin -u me r.example)"},
        {R"((echo 'Sm8!pw'; echo 'Sm8!pw') | iconv -t utf-8 | smbpasswd -s -a bob)",
         R"((echo '[REDACTED]'; echo '[REDACTED]') | iconv -t utf-8 | smbpasswd -s -a bob)"},
        // Look-alikes: no reader at the end, a file's name, a command that is not piped in.
        {"cat notes.txt | wc -l", "cat notes.txt | wc -l"},
        {"cat pw.txt | docker login --password-stdin", "cat pw.txt | docker login --password-stdin"},
        {"cat pw.txt | tr -d '\\n' | docker login --password-stdin -u me",
         "cat pw.txt | tr -d '\\n' | docker login --password-stdin -u me"},
        {R"(cat <<< "hello" | wc -c)", R"(cat <<< "hello" | wc -c)"},
        {"echo hi | grep x | sort", "echo hi | grep x | sort"},
        {"echo done || sudo -S true", "echo done || sudo -S true"},
        {"echo done; cat x | sudo -S true", "echo done; cat x | sudo -S true"},
    });
}

// Each form above written in a JSON string, once and twice, is masked as it is on its own line,
// and the line stays JSON.
TEST(RedactText, PipedFormsInJsonStringsAreMaskedAsOnTheirOwnLine) {
    const std::vector<RedactionRow> lines{
        {"(echo 'Sm8!pw'; echo \"Sm8!pw\") | smbpasswd -s -a bob", "(echo '[REDACTED]'; echo \"[REDACTED]\") | smbpasswd -s -a bob"},
        {"{ echo \"Sm8!pw\"; echo \"Sm8!pw\"; } | smbpasswd -s -a bob",
         "{ echo \"[REDACTED]\"; echo \"[REDACTED]\"; } | smbpasswd -s -a bob"},
        {"echo \"bob:Ch9!pw\" | chpasswd", "echo \"bob:[REDACTED]\" | chpasswd"},
        {"echo \"Pw7!\\\\\" | sudo -S true", "echo \"[REDACTED]\" | sudo -S true"},
        {"cat <<< \"Dk7!pass\" | tr -d '\\n' | docker login --password-stdin -u me",
         "cat <<< \"[REDACTED]\" | tr -d '\\n' | docker login --password-stdin -u me"},
        {"sh -c \"echo 'bob:Ch9!pw' | chpasswd\"", "sh -c \"echo 'bob:[REDACTED]' | chpasswd\""},
        {"echo \"motd\" | sudo tee /etc/motd", "echo \"motd\" | sudo tee /etc/motd"},
    };
    for (const RedactionRow& line : lines) {
        SCOPED_TRACE(line.input);
        const json::Ordered once{{"cmd", line.input}, {"rc", 0}};
        const json::Ordered expected_once{{"cmd", line.expected}, {"rc", 0}};
        EXPECT_EQ(redact_text(once.dump()), expected_once.dump());
        const json::Ordered twice{{"job", once.dump()}};
        const json::Ordered expected_twice{{"job", expected_once.dump()}};
        EXPECT_EQ(redact_text(twice.dump()), expected_twice.dump());
        EXPECT_TRUE(parses_as_json(redact_text(twice.dump())));
    }
}

}  // namespace
}  // namespace tembrix::reports
