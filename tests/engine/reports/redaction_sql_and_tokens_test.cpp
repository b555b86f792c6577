// Credentials that a statement names by a key word (SQL's PASSWORD and IDENTIFIED BY, a text piped
// into PowerShell's ConvertTo-SecureString), the secret segment of a webhook's path, and tokens of
// a short prefix and a hex or lower-case body; beside each, the look-alikes that stay.
#include "reports/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine/reports/redaction_rows.hpp"

namespace tembrix::reports {
namespace {

using testing::expect_redacted_rows;

TEST(RedactText, PasswordsNamedInSqlAndTheirLookAlikes) {
    expect_redacted_rows({
        {R"(psql <<< "ALTER USER bob PASSWORD 'Pg9!secret'")", R"(psql <<< "ALTER USER bob PASSWORD '[REDACTED]'")"},
        {"ALTER ROLE bob WITH LOGIN PASSWORD 'Pg9!secret' VALID UNTIL '2027-01-01';",
         "ALTER ROLE bob WITH LOGIN PASSWORD '[REDACTED]' VALID UNTIL '2027-01-01';"},
        {"CREATE ROLE app WITH ENCRYPTED PASSWORD 'Pg9 two words' LOGIN",
         "CREATE ROLE app WITH ENCRYPTED PASSWORD '[REDACTED]' LOGIN"},
        {"create user bob with password 'pg9secret';", "create user bob with password '[REDACTED]';"},
        {"CREATE USER 'app'@'%' IDENTIFIED BY 'My5!pw';", "CREATE USER 'app'@'%' IDENTIFIED BY '[REDACTED]';"},
        {"CREATE USER u IDENTIFIED WITH caching_sha2_password BY 'My5!pw'",
         "CREATE USER u IDENTIFIED WITH caching_sha2_password BY '[REDACTED]'"},
        {R"(alter user u identified with mysql_native_password by "My5!pw";)",
         R"(alter user u identified with mysql_native_password by "[REDACTED]";)"},
        {R"(mysql -e "CREATE USER 'app'@'%' IDENTIFIED BY 'it''s My5'")",
         R"(mysql -e "CREATE USER 'app'@'%' IDENTIFIED BY '[REDACTED]'")"},
        {"SET PASSWORD FOR 'bob'@'%' = PASSWORD('My5!old');", "SET PASSWORD FOR 'bob'@'%' = PASSWORD('[REDACTED]');"},
        {"ALTER USER scott IDENTIFIED BY tiger9;", "ALTER USER scott IDENTIFIED BY [REDACTED];"},
        {"CREATE USER u IDENTIFIED BY PASSWORD '*6C8989366EAF75BB670AD8EA7A7FC1176A95CEF4'",
         "CREATE USER u IDENTIFIED BY PASSWORD '[REDACTED]'"},
        // Unclosed on its line: the rest of the line.
        {"ALTER USER bob PASSWORD 'Pg9 never closed\nnext", "ALTER USER bob PASSWORD '[REDACTED]\nnext"},
        // Inside a string of JSON, the escaping kept.
        {R"({"cmd":"psql -c \"ALTER USER bob PASSWORD 'Pg9!x'\"","rc":0})",
         R"({"cmd":"psql -c \"ALTER USER bob PASSWORD '[REDACTED]'\"","rc":0})"},
        {R"({"sql":"CREATE USER u IDENTIFIED BY \"My5!pw\"","rc":0})",
         R"({"sql":"CREATE USER u IDENTIFIED BY \"[REDACTED]\"","rc":0})"},
        // Look-alikes: other clauses, key words where a password would stand, the plugin's name,
        // an option judged with its program, prose.
        {"ALTER USER bob VALID UNTIL '2027-01-01'", "ALTER USER bob VALID UNTIL '2027-01-01'"},
        {"ALTER USER bob PASSWORD EXPIRE INTERVAL 90 DAY", "ALTER USER bob PASSWORD EXPIRE INTERVAL 90 DAY"},
        {"ALTER USER bob PASSWORD NULL", "ALTER USER bob PASSWORD NULL"},
        {"ALTER USER bob\n  PASSWORD NULL;", "ALTER USER bob\n  PASSWORD NULL;"},
        {"ALTER USER bob PASSWORD REQUIRE CURRENT", "ALTER USER bob PASSWORD REQUIRE CURRENT"},
        {"CREATE USER u IDENTIFIED WITH auth_socket;", "CREATE USER u IDENTIFIED WITH auth_socket;"},
        {"ALTER USER u IDENTIFIED WITH caching_sha2_password", "ALTER USER u IDENTIFIED WITH caching_sha2_password"},
        {"the device was identified by its serial number", "the device was identified by its serial number"},
        {"tool --password 'Two Words' -v", "tool --password [REDACTED] -v"},
        {R"({"password": "x1"})", R"({"password": [REDACTED]})"},
    });
}

TEST(RedactText, TextPipedIntoConvertToSecureString) {
    expect_redacted_rows({
        {R"($sec = "P" | ConvertTo-SecureString -AsPlainText -Force)",
         R"($sec = "[REDACTED]" | ConvertTo-SecureString -AsPlainText -Force)"},
        {"$s = 'Ps9!x y' | convertto-securestring -asplaintext -force",
         "$s = '[REDACTED]' | convertto-securestring -asplaintext -force"},
        {"echo Ps9x | ConvertTo-SecureString -AsPlainText -Force",
         "echo [REDACTED] | ConvertTo-SecureString -AsPlainText -Force"},
        // A variable names the text; another cmdlet reads no password; "||" is no pipe.
        {"$sec = $plain | ConvertTo-SecureString -AsPlainText -Force",
         "$sec = $plain | ConvertTo-SecureString -AsPlainText -Force"},
        {R"("a b" | ConvertTo-Json)", R"("a b" | ConvertTo-Json)"},
        {R"("a" || ConvertTo-SecureString)", R"("a" || ConvertTo-SecureString)"},
        {R"("a" | ConvertTo-SecureStringX)", R"("a" | ConvertTo-SecureStringX)"},
    });
}

TEST(RedactText, WebhookPathsWithARandomOrUuidSegment) {
    expect_redacted_rows({
        // A UUID after /hook/ or /hooks/ goes, though UUIDs elsewhere stay.
        {"https://chat.example/open-apis/bot/v2/hook/00373094-220d-4ff0-af3e-fe4d6574ade5",
         "https://chat.example/open-apis/bot/v2/hook/[REDACTED]"},
        {"POST https://chat.example.com/hooks/00373094-220D-4FF0-AF3E-FE4D6574ADE5?x=1 ok",
         "POST https://chat.example.com/hooks/[REDACTED]?x=1 ok"},
        {"https://mm.example.com/hooks/138in7ngeg8w1j1dshdb6xcju0", "https://mm.example.com/hooks/[REDACTED]"},
        {"curl -X POST https://ci.example/hook/95b6ae18af1a5b41c7e3 -d x",
         "curl -X POST https://ci.example/hook/[REDACTED] -d x"},
        // The path after the id is the hook's token.
        {"https://rocket.example.com/hooks/6n2ZtNNZiRvKdZXbB/xnmYMKsqNbdR8gT7EbyjFvz8rb6DXMd2s",
         "https://rocket.example.com/hooks/[REDACTED]"},
        // Names of hooks, a forge's numbered hooks, a UUID elsewhere in a path.
        {"https://chat.example/hooks/pre-commit", "https://chat.example/hooks/pre-commit"},
        {".git/hooks/post-receive", ".git/hooks/post-receive"},
        {"https://git.example/api/v4/projects/42/hooks/17", "https://git.example/api/v4/projects/42/hooks/17"},
        {"https://api.github.com/repos/o/r/hooks/123456789012345678",
         "https://api.github.com/repos/o/r/hooks/123456789012345678"},
        {"https://docs.example.com/hook/getting-started-2024", "https://docs.example.com/hook/getting-started-2024"},
        {"https://x.example/items/00373094-220d-4ff0-af3e-fe4d6574ade5",
         "https://x.example/items/00373094-220d-4ff0-af3e-fe4d6574ade5"},
        {"https://x.example/hooks/00373094-220d-4ff0-af3e-fe4d6574ade5x",
         "https://x.example/hooks/00373094-220d-4ff0-af3e-fe4d6574ade5x"},
    });
}

// A short prefix joined to a body of hex or lower-case letters and digits, of makers the other
// rules name no shape for.
const std::vector<std::string> kPrefixedTokens{
    "glptt-cb0386543bd1b83f848b1b2e15551136f55fa4a8",
    "squ_91bcad0ac4da0e8158cd013c047f67b2100ec9b0",
    "sqp_91bcad0ac4da0e8158cd013c047f67b2100ec9b0",
    "rubygems_f4f066534e249862ae834b0093df73f78f693972390a1227",
    "oy2g6ywmfn7q1wnoy7jkwdpptps05xnltfqdp931rdzok4",
    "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",
    "v1.0-12c50399d5e84e356610fce6-aee364faea6f97bcade346b3544eae45583271bd14beddd9964e6ea78b3d391d7e2366c7fc6105"
    "22b7d114a4d6f4a556f4c2ef6131d53482cf03a714d342fe53329703770605415513",
    "ACME_p4k9x2m7q8w3e5r6t1y0u9i8o7a6s5d4f3",
    // The random rule's alphabet, one case: 32 letters and digits.
    "tok-a34157b8946415d583df448a90009406",
    "shippo_live_7c7b1fb3c1057d02ca2f6d00275c3e4ccbf377f",
};

// Each kept by a principle of the rule (see prefixed_token_end).
const std::vector<std::string> kKeptBesideTokens{
    // Bare hashes of any length: no prefix.
    "a34157b8946415d583df448a90009406",
    "c7e309441416e6be05981c94a9c72f2edc8df793",
    "85d2b751b54af6ef78ea07ed7d17992d781ae4ebc2f8daae7e3a35f03b0a63ba",
    // Digests named by their algorithm, in hex and in base64.
    "sha1-c7e309441416e6be05981c94a9c72f2edc8df793",
    "sha256:85d2b751b54af6ef78ea07ed7d17992d781ae4ebc2f8daae7e3a35f03b0a63ba",
    "sha512-0EDrGLwREwa/DroDFthycifTQ+WAP/DyJU4vQ9b94I4KBQz8I5C6nyBBhCFgq8qRbAyTKNQus8UzRTeYJNFVuQ==",
    "md5-a34157b8946415d583df448a90009406",
    "md5-ATSkCTjTBVcWd6VO8DiG0A==",
    "sha1-kH/A3hGJ2c6sRpM6Y+zD6C6ojxQ=",
    // go.sum's lines.
    "golang.org/x/text v0.14.0 h1:ScX5w1eTa3QqT8oi6+ziP7dTV1S2+ALU0bI+0zXHWuQ=",
    "golang.org/x/text v0.14.0/go.mod h1:18ZOQIKpY8NJVqYksKHtTdi5ZEnBbmN0bYPVfzFq4s8=",
    // UUIDs outside webhook paths.
    "00373094-220d-4ff0-af3e-fe4d6574ade5",
    "session-00373094-220d-4ff0-af3e-fe4d6574ade5",
    // CI cache keys: a prefix of words joined by "-", or one that names a cache.
    "Linux-npm-85d2b751b54af6ef78ea07ed7d17992d781ae4ebc2f8daae7e3a35f03b0a63ba",
    "Linux-pip-cache-a34157b8946415d583df448a90009406",
    "cache-a34157b8946415d583df448a90009406",
    // An image tagged with its commit.
    "ghcr.io/org/app:sha-c7e309441416e6be05981c94a9c72f2edc8df793",
    // Names whose stem ends in hex: transient units, scopes, files named by their content.
    "run-r0a34157b8946415d583df448a90009406.service",
    "docker-85d2b751b54af6ef78ea07ed7d17992d781ae4ebc2f8daae7e3a35f03b0a63ba.scope",
    "main-a34157b8946415d583df448a90009406.js",
    // A trace's context.
    "traceparent: 00-a34157b8946415d583df448a90009406-95b6ae18af1a5b41-01",
    // Tembrix's own group keys: a browser extension's id is letters alone.
    "chrome::extension-lepecffneddkdbfflahmlpcamicnfjng",
    // Identifiers whose body is a word, or holds capitals.
    "lib_internationalizationconfigurationmanager",
    "test_theseventeenthcenturyhistoryofbookbinding",
    "CLOJARS_7B061B2E4EF535C2FBAFEF6B6EE47D6EC5453C2EECD0794A400FCBC902EB",
    // A prefix longer than a maker's mark; a version before one commit, and as git describes one.
    "my_release_artifacts_a34157b8946415d583df448a90009406",
    "v1.2-c7e309441416e6be05981c94a9c72f2edc8df793",
    "v1.0-12-gc7e309441416e6be05981c94a9c72f2edc8df793",
    // A body of 31, and more of the word after the body.
    "squ_a34157b8946415d583df448a9000940",
    "squ_a34157b8946415d583df448a90009406-old",
};

TEST(RedactText, TokensOfAShortPrefixAndAHexOrLowerCaseBody) {
    for (const std::string& token : kPrefixedTokens) {
        SCOPED_TRACE(token);
        EXPECT_EQ(redact_text("X-Api: " + token + " x", {}), "X-Api: [REDACTED] x");
        EXPECT_EQ(redact_text("id=" + token + "&n=1", {}), "id=[REDACTED]&n=1");
        EXPECT_EQ(redact_text("[\"" + token + "\"]", {}), "[\"[REDACTED]\"]");
        EXPECT_EQ(redact_text(token + ".", {}), "[REDACTED].");
    }
    for (const std::string& word : kKeptBesideTokens) {
        SCOPED_TRACE(word);
        EXPECT_EQ(redact_text("at " + word + " (ok)", {}), "at " + word + " (ok)");
    }
}

// The same rules reach JSON values the bundle copies, a string at a time.
TEST(RedactJson, SqlPasswordsTokensAndHooksInStrings) {
    json::Sorted value = json::Sorted::parse(R"({
        "query": "ALTER USER bob PASSWORD 'Pg9!secret'",
        "url": "https://chat.example/open-apis/bot/v2/hook/00373094-220d-4ff0-af3e-fe4d6574ade5",
        "note": "pushed with squ_91bcad0ac4da0e8158cd013c047f67b2100ec9b0",
        "commit": "c7e309441416e6be05981c94a9c72f2edc8df793"
    })");
    redact_bundle_value(value);
    EXPECT_EQ(value, json::Sorted::parse(R"({
        "query": "ALTER USER bob PASSWORD '[REDACTED]'",
        "url": "https://chat.example/open-apis/bot/v2/hook/[REDACTED]",
        "note": "pushed with [REDACTED]",
        "commit": "c7e309441416e6be05981c94a9c72f2edc8df793"
    })"));
}

}  // namespace
}  // namespace tembrix::reports
