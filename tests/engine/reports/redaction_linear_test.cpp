// Every free-text pass keeps to time linear in the length of its text, whatever the text holds.
#include "reports/redaction.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tembrix::reports {
namespace {

// Each shape costs quadratic time in a scan that re-reads a run of key, address or path
// characters from every position of the run: hours for a megabyte. A linear pass takes a second or
// two in an unoptimised sanitizer build, and stays far inside the bound on a loaded machine. Each
// line, a megabyte of its shape, is made only when its case runs.
constexpr std::size_t kSize = 1 << 20;
const std::vector<std::string (*)()> kLongLines{
    [] { return std::string(kSize, 'a') + " =x"; },
    [] { return std::string(kSize, '.') + "@"; },
    [] {
        std::string line;
        while (line.size() < kSize) line += "-----BEGIN -----END x";
        return line;
    },
    [] { return "https://a" + std::string(kSize, '@'); },
    [] {
        std::string line;
        while (line.size() < kSize) line += "a://b:c/";
        return line;
    },
    [] { return "/tmp/" + std::string(kSize, 'x'); },
    [] {
        std::string line;
        while (line.size() < kSize) line += "auth=";
        return line;
    },
    [] { return "sk-" + std::string(kSize, 'x'); },
    [] { return "https://" + std::string(kSize, 'u'); },
    [] { return "'" + std::string(kSize, 'k') + "'"; },
    [] {
        std::string line;
        while (line.size() < kSize) line += "token ";
        return line;
    },
    [] {
        std::string text;
        while (text.size() < kSize) text += "-----BEGIN RSA PRIVATE KEY-----\n\n\n";
        return text;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "docker login -p ";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "htpasswd -b machine a password curl -u x | a_b Authorization: auth=\"";
        return line;
    },
    [] {
        std::string text;
        while (text.size() < kSize) text += "Private-Lines: 999\nAAAA\n";
        return text;
    },
    // Paths in quotes that never close, and paths whose next words might be folders.
    [] {
        std::string line;
        while (line.size() < kSize) line += "'/tmp/a \"/home/b C ";
        return line;
    },
    [] {
        std::string line = "/tmp/a";
        while (line.size() < kSize) line += " Folder";
        return line;
    },
    // Lists of arguments, sources and separators of passwords, .pgpass fields.
    [] {
        std::string line = "sshpass openssl smbclient";
        while (line.size() < kSize) line += " '-p', '-pass pass: -U a -U a%";
        return line;
    },
    [] {
        return "x" + [] {
            std::string word;
            while (word.size() < kSize) word += "a:1:b:c:";
            return word;
        }();
    },
    // Prefixes of tokens over and over, and one run of random-looking characters a megabyte long.
    [] {
        std::string line;
        while (line.size() < kSize) line += "FlyV1 fm2_,dp.st.x.abcdEFGH01.atlasv1.dapi0123-";
        return line;
    },
    // Words of many slashes, as base64 and as paths; padding that runs on; public shapes, a
    // Mapbox token's parts and the flags of more tools over and over.
    [] {
        std::string word;
        while (word.size() < kSize) word += "Ab3/";
        return word;
    },
    [] {
        std::string word = "/usr";
        while (word.size() < kSize) word += "/Xk9-Qm2/edit";
        return word;
    },
    [] { return "https://x.test" + std::string(kSize, '/'); },
    [] { return "aB3" + std::string(kSize, '=') + "x"; },
    [] {
        std::string line;
        while (line.size() < kSize) line += "sha512-AAAAB3NzaC1yc2EQm sk.eyJ.eyJ.";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "lftp -u a, 7z -p keytool -storepass snmpwalk -A ";
        return line;
    },
    // Quoted lists whose values never close, markup that never closes or nests without end,
    // YAML headers over and over and one block a megabyte deep, values whose words run on.
    [] {
        std::string line;
        while (line.size() < kSize) line += "'token', '\"password\", \"";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "<password><add key=\"ApiKey\" value=\"<a x='";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "<password>a<tokenFile>./x<secret/>";
        return line + std::string(1000, ' ');
    },
    [] {
        std::string text;
        while (text.size() < kSize) text += "12:00 app: token: |2-\n\n";
        return text;
    },
    [] {
        std::string text = "secret: >\n";
        while (text.size() < kSize) text += "    line\n\n";
        return text;
    },
    [] {
        std::string line = "passwd=";
        while (line.size() < kSize) line += "a b\t-c d:e ";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "token= password_hash TEXT --token-file ./x secrets:\n - ";
        return line;
    },
    // Lists under credential keys that never close or nest, keys that end their lines over and
    // over, elements whose closing tag never comes, and positional passwords' programs.
    [] {
        std::string line;
        while (line.size() < kSize) line += "passwords: [a, 'b, \"pass\": [{x, pwd: [";
        return line;
    },
    [] {
        std::string text;
        while (text.size() < kSize) text += "password:\n passwords:\n  - a\n  - pass: [\n   x,\n";
        return text;
    },
    [] {
        std::string text;
        while (text.size() < kSize) text += "<password>\n  text\n  more text </x\n";
        return text;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "sqlplus a/ wpa_passphrase rclone obscure isql -v openssl passwd -salt ";
        return line;
    },
    // Names of pairs whose values never come, objects inside strings over and over, strings
    // that open and never close, and password readers with nothing piped into them.
    [] {
        std::string line;
        while (line.size() < kSize) line += "{name: token, x: \"{\"key\": \"password\", <name>password</name>\n";
        return line;
    },
    [] {
        std::string text;
        while (text.size() < kSize) text += "- name: DB_PASSWORD\n  other: x\n<add key=\"password\"\n";
        return text;
    },
    [] {
        std::string text;
        while (text.size() < kSize) text += "password = \"\"\"\ntoken =\n echo a:b | chpasswd <<< ";
        return text;
    },
    // Programs that read a password on their input whose flag never comes, files of
    // credentials written on the fly without a space, blocks labelled with a credential's name
    // opened over and over on one line and on lines of their own, and objects escaped inside
    // strings whose quotes never close.
    [] {
        std::string line;
        while (line.size() < kSize) line += "passwd sudo cryptsetup smbpasswd echo a | ";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "--pass=<(echo -e a<(";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "variable \"password\" { default = \"";
        return line;
    },
    [] {
        std::string text;
        while (text.size() < kSize) text += "variable \"password\" {\n  x = \"{\n";
        return text;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "{\\\"name\\\":\\\"token\\\",\\\"value\\\":\\\"a {";
        return line;
    },
    // Pairs of options and listed pairs on one command line, blocks with a default on one line
    // whose values never end, webhook paths cut short, groups piped into readers, printf
    // formats and .netrc entries in quotes over and over.
    [] {
        std::string line;
        while (line.size() < kSize) line += "--name /a/password --value x ParameterKey=pwd,ParameterValue=y, ";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "variable \"password\" { default = x ";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "/hooks/catch/x/trigger/a/with/key/hooks/abc";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += ") | smbpasswd -s (echo a; ";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "printf 'password=%s %s' a b \"machine h password ";
        return line;
    },
    // Shapes of makers' tokens cut short, and a megabyte of base64 in which a named piece
    // stands between every few.
    [] {
        std::string line;
        while (line.size() < kSize) line += "ab1Q~c~pat0123456789abcd.0a oauth:0a sdk-0123abcd-01 shippo_live_0a CLOJARS_0";
        return line;
    },
    [] {
        std::string word;
        while (word.size() < kSize) word += "Xk9+Qm2v/edit/";
        return word;
    },
    [] {
        std::string run;
        std::uint32_t state = 12345;
        constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        while (run.size() < kSize) {
            state = state * 1'103'515'245u + 12'345u;
            run += kAlphabet[(state >> 16) % kAlphabet.size()];
        }
        return run;
    },
    // Values in quotes escaped at every level read, over and over, and values in escaped quotes
    // that never close.
    [] {
        std::string line;
        while (line.size() < kSize) line += R"({\\\"password\\\":\\\"a\\\",\"token\":\"b\", \\\\\\\"pwd\\\\\\\": \\\\\\\"c )";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += R"(password: \"x \\\" )";
        return line;
    },
    // A megabyte of letters with a single digit: judged by how its cases mix.
    [] {
        std::string run;
        std::uint32_t state = 777;
        constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        while (run.size() < kSize) {
            state = state * 1'103'515'245u + 12'345u;
            run += kLetters[(state >> 16) % kLetters.size()];
        }
        return run + "7";
    },
    // Command lines in quotes nested over and over with readers in each, quotes escaped at every
    // depth and a run of backslashes a megabyte long, and pipelines into readers that run on
    // without end.
    [] {
        std::string line;
        while (line.size() < kSize) line += R"({"cmd": "sh -c \"bash -lc '(echo \\\"a\\\"; echo b) | smbpasswd -s ' \" ", )";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize / 2) line += R"(echo \\\"a \"b \u0022c \\ | sudo -S <<< \"d )";
        return line + std::string(kSize / 2, '\\') + "\"";
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "cat <<< a | tr x y | echo b | docker login --password-stdin | ";
        return line;
    },
    // Passwords named in SQL whose literals never close or whose clauses stop short, quoted texts
    // piped nowhere near a secure string, makers' prefixes before bodies cut short, a megabyte
    // body, and webhook paths whose ids stop short.
    [] {
        std::string line;
        while (line.size() < kSize) line += "IDENTIFIED WITH p IDENTIFIED BY PASSWORD('x') password identified with ";
        return line + "PASSWORD '" + std::string(1000, 'x');
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "'a \" | convertto-securestring \"b' | ConvertTo-Json ";
        return line;
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "squ_0123456789abcdef lsv2_pt_ v1.0-0a-0a- oy2abc0 run-r0a.service ";
        return line;
    },
    [] {
        std::string word = "lsv2_pt_";
        while (word.size() < kSize) word += "0a";
        return word + "_0f";
    },
    [] {
        std::string line;
        while (line.size() < kSize) line += "/hook//hooks/0123456789abcdef0/hook/00373094-220d-";
        return line;
    },
};

class LongLine : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LongLine, IsRedactedInTimeLinearInItsLength) {
    const std::string line = kLongLines.at(GetParam())();
    const auto start = std::chrono::steady_clock::now();
    const std::string out = redact_text(line);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << line.substr(0, 16);
    EXPECT_FALSE(out.empty());
}

// One case a shape, so that the shards of the module's tests share them out.
INSTANTIATE_TEST_SUITE_P(RedactText, LongLine, ::testing::Range<std::size_t>(0, kLongLines.size()));

}  // namespace
}  // namespace tembrix::reports
