#include "reports/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/reports/redaction_rows.hpp"

namespace tembrix::reports {
namespace {

using testing::RedactionRow;
using testing::expect_redacted_rows;

TEST(RedactText, LocalPathsUpToTheNextTerminator) {
    expect_redacted_rows({
        {"logs at /tmp/run/a.txt, then exit", "logs at [REDACTED_LOCAL_PATH], then exit"},
        {"foo/tmp/bar", "foo[REDACTED_LOCAL_PATH]"},  // a prefix inside a word counts
        {"(~/work/x)", "([REDACTED_LOCAL_PATH])"},
        {"/Users/ann/Library/x", "[REDACTED_LOCAL_PATH]"},
        {"/private/var/folders/x y", "[REDACTED_LOCAL_PATH] y"},
        {"/var/log/syslog;next", "[REDACTED_LOCAL_PATH];next"},
        {"/var", "/var"},
        {"/variable/x", "/variable/x"},
        {"/tmp", "/tmp"},
        {"/TMP/x", "/TMP/x"},  // case-sensitive
        {"/tmp/a\tb", "[REDACTED_LOCAL_PATH]\tb"},
        {"see /tmp/a", "see [REDACTED_LOCAL_PATH]"},
        {"'/tmp/a b' [/tmp/c]", "'[REDACTED_LOCAL_PATH]' [[REDACTED_LOCAL_PATH]]"},  // quoted: to the quote
        {"at /tmp/a\u00a0b", "at [REDACTED_LOCAL_PATH]\u00a0b"},  // Unicode white space ends a path
        {"at /tmp/\u00e9t\u00e9 ok", "at [REDACTED_LOCAL_PATH] ok"},
        // Linux homes and runtime files.
        {"cwd=/home/ann/src/app", "cwd=[REDACTED_LOCAL_PATH]"},
        {"/root/.cache/x", "[REDACTED_LOCAL_PATH]"},
        {"sock /run/user/1000/bus", "sock [REDACTED_LOCAL_PATH]"},
        {"/home", "/home"},
        {"/homework/x", "/homework/x"},
        {"/run/users/x", "/run/users/x"},
        {"/run/x", "/run/x"},
    });
}

TEST(RedactText, SensitiveSettingValues) {
    expect_redacted_rows({
        {"retries=3", "retries=3"},
        {"mode: fast", "mode: fast"},
        // After "=" or ":" a bare value runs over its spaces, up to another terminator.
        {"password = hunter2 and more", "password = [REDACTED]"},
        {"password = hunter2, and more", "password = [REDACTED], and more"},
        {"db_password=hunter2,next=1", "db_password=[REDACTED],next=1"},
        {"AUTH_TOKEN:abc", "AUTH_TOKEN:[REDACTED]"},
        {"X-Api-Key: abc;rest", "X-Api-Key: [REDACTED];rest"},
        {"user-email=ann", "user-email=[REDACTED]"},
        {"emails=ann", "emails=ann"},  // does not end with "email"
        {"secret: \"two words\" after", "secret: [REDACTED] after"},
        {"secret: 'it''s'", "secret: [REDACTED]'s'"},  // the next quote closes the value
        {"secret: \"unterminated value to the end", "secret: [REDACTED]"},
        {"token='a\"b' x", "token=[REDACTED] x"},  // only the same quote closes
        // A header's value goes to the end of its line, whatever its scheme.
        {"Authorization: Bearer abc.def ghi", "Authorization: [REDACTED]"},
        {"Authorization: Basic abc def \nnext", "Authorization: [REDACTED] \nnext"},
        {"Proxy-Authorization: Digest username=\"a\", response=\"6629fae4\"", "Proxy-Authorization: [REDACTED]"},
        {"Cookie: sid=31d4; csrftoken=77aa\r\nHost: x", "Cookie: [REDACTED]\r\nHost: x"},
        {"Set-Cookie: sid=31d4; Path=/; HttpOnly", "Set-Cookie: [REDACTED]"},
        // As a setting, a scheme word joins the credential after it; other words do not.
        {"authorization=bEaReR    xyz,rest", "authorization=[REDACTED],rest"},
        {"authorization=token abc def", "authorization=[REDACTED]"},
        {"authorization=abc def;x", "authorization=[REDACTED];x"},
        {"Authorization: Bearer", "Authorization: [REDACTED]"},
        // After any credential's key, a scheme word takes the credential after it along.
        {"token: Bearer abc", "token: [REDACTED]"},
        {"X-Auth-Token: Token 9944b09199c62bcf9418ad846dd0e4bbdfc6ee4b next",
         "X-Auth-Token: [REDACTED]"},
        {"cli --api-key Basic Ym9iOnNlY3JldA== -v", "cli --api-key [REDACTED] -v"},
        {"token: expired", "token: [REDACTED]"},
        // A credential's key that follows another one's is judged on its own.
        {"password_reset Authorization: Basic Ym9iOnNlY3JldA==", "password_reset Authorization: [REDACTED]"},
        {"--password abc:def tail", "--password [REDACTED] tail"},
        {"password=   ", "password=   "},
        {"password=,next", "password=,next"},
        {"password=", "password="},
        {"password", "password"},
        {"password x=1", "password x=1"},
        {"token\t:\tv", "token\t:\t[REDACTED]"},
        {"token :(v)", "token :(v)"},  // a value starting at a terminator is empty
        {"mytoken.v2=abc", "mytoken.v2=[REDACTED]"},
        {"x=1 token=a token=b", "x=1 token=[REDACTED] token=[REDACTED]"},
        // A path inside a value is already gone when the setting is looked at.
        {"token=/tmp/secret", "token=[REDACTED_LOCAL_PATH]"},
        // A key holding a sensitive name anywhere is sensitive: plurals, numbered names, and so
        // counts and titles too.
        {"accessTokens=abc auth_tokens: def token2=ghi",
         "accessTokens=[REDACTED] auth_tokens: [REDACTED] token2=[REDACTED]"},
        {"max_tokens=512 tokens: 42 maxTokens=7", "max_tokens=[REDACTED] tokens: [REDACTED] maxTokens=[REDACTED]"},
        {"tokens_per_second=9.5 tokenizer=bpe", "tokens_per_second=[REDACTED] tokenizer=[REDACTED]"},
        {"authToken=abc githubToken: def", "authToken=[REDACTED] githubToken: [REDACTED]"},
        {"private_key=MIIEvQ cookie=a1", "private_key=[REDACTED] cookie=[REDACTED]"},
        {"secretary=Alice passwordless=true token_count=77",
         "secretary=[REDACTED] passwordless=[REDACTED] token_count=[REDACTED]"},
        // The names added to those must close their word: flags that begin with one stay.
        {"cookies_enabled=true passwdless=1", "cookies_enabled=true passwdless=1"},
        {"SECRETKEY=abc password2=def", "SECRETKEY=[REDACTED] password2=[REDACTED]"},
        {R"({"passphrase": "open sesame", "ssh_passphrase": x})",
         R"({"passphrase": [REDACTED], "ssh_passphrase": [REDACTED]})"},
        // Connection strings: Azure storage, ODBC, and PASSWD as environment dumps write it.
        {"DefaultEndpointsProtocol=https;AccountName=acme;AccountKey=Zm9vYmFy+/9q==;EndpointSuffix=core.windows.net",
         "DefaultEndpointsProtocol=https;AccountName=acme;AccountKey=[REDACTED];EndpointSuffix=core.windows.net"},
        {"Driver={ODBC Driver 18};Server=db;Uid=sa;Pwd=Hunter2!;",
         "Driver={ODBC Driver 18};Server=db;Uid=sa;Pwd=[REDACTED];"},
        {"PASSWD=hunter2 OLDPWD=x", "PASSWD=[REDACTED] OLDPWD=x"},
        {"DD_API_KEY=0a1b2c3d DD_APP_KEY=4e5f6a7b DD_APPLICATION_KEY=8c9d AppKeyboard=us",
         "DD_API_KEY=[REDACTED] DD_APP_KEY=[REDACTED] DD_APPLICATION_KEY=[REDACTED] AppKeyboard=us"},
        // A container registry's "auth" is base64 of "user:password"; words under that key stay.
        {R"({"auths": {"reg.test": {"auth": "Ym9iOmh1bnRlcjI="}}})",
         R"({"auths": {"reg.test": {"auth": [REDACTED]}}})"},
        {R"(auth="Ym9iOmh1bnRlcjI=" auth: "required" 'auth': "none" auth: "dXNl")",
         R"(auth=[REDACTED] auth: "required" 'auth': "none" auth: [REDACTED])"},
        {"auth: required auth=none", "auth: required auth=none"},
        // PWD followed by an absolute path is the working directory; the path rules judge it.
        {"PWD=/opt/app PWD=/home/ann/src PWD=hunter2 PWD: /srv",
         "PWD=/opt/app PWD=[REDACTED_LOCAL_PATH] PWD=[REDACTED] PWD: /srv"},
        {"rsync --pass s3cret --passive x", "rsync --pass [REDACTED] --passive x"},
        // A URL's query parameter ends at the next one; "key" alone names an API key only there.
        {"GET /maps?key=abc123&zoom=3#top", "GET /maps?key=[REDACTED]&zoom=3#top"},
        {"https://x.test/cb?state=ok&access_token=abc#frag", "https://x.test/cb?state=ok&access_token=[REDACTED]#frag"},
        {"sort key=name", "sort key=name"},
        {"https://acct.blob.core.windows.net/c/b?sv=2022-11-02&ss=b&sig=a%2Bb%3D&se=2030",
         "https://acct.blob.core.windows.net/c/b?sv=2022-11-02&ss=b&sig=[REDACTED]&se=2030"},
        {"sig=abc", "sig=abc"},
        // Values after a space: long options and identifiers, not words of prose.
        {"mysql --password s3cr3t! --user app", "mysql --password [REDACTED] --user app"},
        {"cli --api-key 'a b' --token --next", "cli --api-key [REDACTED] --token --next"},
        {"aws configure set aws_secret_access_key wJalrX/K7MD", "aws configure set aws_secret_access_key [REDACTED]"},
        {"password reset needed", "password reset needed"},
        {"--password", "--password"},
        // A password glued to -p, on the line of a MySQL or MariaDB client only.
        {"mysql -u root -pHunter2 db\nmkdir -p /opt/x", "mysql -u root -p[REDACTED] db\nmkdir -p /opt/x"},
        {"/usr/bin/mysqldump -p'a b' -P3306 -p", "/usr/bin/mysqldump -p[REDACTED] -P3306 -p"},
        {"psql -p5432 db", "psql -p5432 db"},
        // sshpass and docker login take it after a space too, from their own word on.
        {"mkdir -p out && sshpass -p 'my pw' ssh host", "mkdir -p out && sshpass -p [REDACTED] ssh host"},
        {"sshpass -phunter2 scp a b", "sshpass -p[REDACTED] scp a b"},
        {"docker login -u bob -p hunter2 reg.test", "docker login -u bob -p [REDACTED] reg.test"},
        {"docker login -p -u bob", "docker login -p -u bob"},
        {"docker run -p 8080:80 img", "docker run -p 8080:80 img"},
        // Other programs that take a secret after a flag, from their own word on.
        {"mosquitto_pub -h b -p 1883 -u bob -P 'mq pw' -t t", "mosquitto_pub -h b -p 1883 -u bob -P [REDACTED] -t t"},
        {"mosquitto_sub -p 1883 -t x -Pglued", "mosquitto_sub -p 1883 -t x -P[REDACTED]"},
        {"curl -u bob:s3cret https://x.test", "curl -u [REDACTED] https://x.test"},
        {"curl -sS --user=bob:s3cret --user-agent a/1 x", "curl -sS --user=[REDACTED] --user-agent a/1 x"},
        {"ssh -u bob host", "ssh -u bob host"},
        {"doctl auth init -t 0a1b2c3d4e5f", "doctl auth init -t [REDACTED]"},
        {"tar -t -f x.tar", "tar -t -f x.tar"},
        {"machine api.test login bob password Netrc42 machine b",
         "machine api.test login bob password [REDACTED] machine b"},
        {"machine a.test login bob account x password 'p w' machine b.test password q",
         "machine a.test login bob account x password [REDACTED] machine b.test password [REDACTED]"},
        {"the password prompt", "the password prompt"},
        // "machine" in prose starts no .netrc entry.
        {"machine 3 rebooted after the password reset", "machine 3 rebooted after the password reset"},
        // A program's rule ends with its command: sort's -u is no curl -u.
        {"curl -u bob:pw https://x.test | sort -u names.txt", "curl -u [REDACTED] https://x.test | sort -u names.txt"},
        {"curl -s x.test; sort -u names.txt && sort -u b", "curl -s x.test; sort -u names.txt && sort -u b"},
        {"curl -H 'X: a | b' -u bob:pw x", "curl -H 'X: a | b' -u [REDACTED] x"},
        {"mysql -pab|cd;ef db", "mysql -p[REDACTED] db"},  // the password runs on to white space
        {"sort -u names.txt", "sort -u names.txt"},
        // htpasswd -b takes the password last: after the file, or after the user alone with -n.
        {"htpasswd -b /etc/nginx/.htpasswd bob s3cret", "htpasswd -b /etc/nginx/.htpasswd bob [REDACTED]"},
        {"sudo /usr/bin/htpasswd -cB -C 12 -b f bob 'two words' && echo ok",
         "sudo /usr/bin/htpasswd -cB -C 12 -b f bob [REDACTED] && echo ok"},
        {"htpasswd -nb bob s3cret", "htpasswd -nb bob [REDACTED]"},
        {"htpasswd -c .htpasswd bob", "htpasswd -c .htpasswd bob"},
        {"htpasswd -b file bob", "htpasswd -b file bob"},
    });
}

TEST(RedactText, EmailAddresses) {
    const std::string local(64, 'a');
    const std::string at_edge = local + "@" + std::string(254 - 64 - 1 - 4, 'b') + ".com";
    ASSERT_EQ(at_edge.size(), 254u);
    expect_redacted_rows({
        {"mail ann@example.com now", "mail [REDACTED] now"},
        {"mail ann@example.com.", "mail ann@example.com."},  // the full stop belongs to the word
        {"@example.com", "@example.com"},
        {"ann@localhost", "ann@localhost"},
        {"ann@.example.com", "ann@.example.com"},
        {"ann@example@x.com", "ann@example@x.com"},
        // Versions are not domains.
        {"react@18.2.0 pkg@1.0.0-rc1 x@b.1c", "react@18.2.0 pkg@1.0.0-rc1 x@b.1c"},
        {"ann@mail.xn--p1ai", "[REDACTED]"},
        {"ann@", "ann@"},
        {"<first.last+tag@mail.example.org>", "<[REDACTED]>"},
        {"a%b@c.d", "[REDACTED]"},
        {at_edge, "[REDACTED]"},
        {at_edge + "x", at_edge + "x"},  // 255 characters is too long
        {"[REDACTED] [REDACTED_LOCAL_PATH]", "[REDACTED] [REDACTED_LOCAL_PATH]"},
    });
}

// Secrets whose shape gives them away wherever they stand, quoted keys of map dumps, the user
// information of URLs, and the data directory's own path whole.
TEST(RedactText, TokenShapesUrlUserInfoQuotedKeysAndTheDataDirectory) {
    expect_redacted_rows({
        {"key sk-proj-Xy7Qm2Lp9Rt4Vb8Nc3Kd6 end", "key [REDACTED] end"},
        {"pip install sk-learn", "pip install sk-learn"},  // too short for a key
        // Names made of words are no keys; keys have a part drawn at random.
        {"pip install sk-learn-intelex sk-learn-intelex-extension-for-2024",
         "pip install sk-learn-intelex sk-learn-intelex-extension-for-2024"},
        {"sk-ant-api03-Zx9_Qw-ErTyUiOpAsDfGhJkLzXcVbNm0123-AbCd sk-0123456789abcdef0123456789abcdef",
         "[REDACTED] [REDACTED]"},
        {"sk-AbCdEfGhIjKlMnOpQrStUvWxYz0123456789AbCdEfGhIjKl sk-live-abcdefghijklmnopqrstu", "[REDACTED] [REDACTED]"},
        {"sk-aB3_cD4-eF5gH6-iJ7kL8_mN9oP0-qR1sT2", "[REDACTED]"},
        // Tokens of more providers; names that share a prefix with one are none.
        {"glrt-t1_AbCdEfGhIjKlMnOpQrSt glrt-x", "[REDACTED] glrt-x"},
        {"pypi-AgEIcHlwaS5vcmcCJDU3YWY1ZDRmLTc4ZjYtNDY0Yi04ZTkxLWUxZTQ5MmQ4ZmNhZgACKl",
         "[REDACTED]"},
        {"xapp-1-A0123ABCDEF-1234567890123-0a1b2c3d4e5f xapp-config", "[REDACTED] xapp-config"},
        {"VAULT_ADDR=x hvs.CAESIJ2qZxAbCdEfGhIjKlMnOpQrSt hvs.short", "VAULT_ADDR=x [REDACTED] hvs.short"},
        {"ATATT3xFfGF0T2Rkcl9BbCdEfGhIjKlMnOpQrSt-0123_abc=0A1B2C3D!", "[REDACTED]!"},
        {"NRAK-ABCDEFGHIJKLMNOPQRSTUVWXYZ1 NRAK-12", "[REDACTED] NRAK-12"},
        {"lin_api_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789", "[REDACTED]"},
        {"AGE-SECRET-KEY-1QQPQZRRHL6VYHXJ0A4GGXC6SP3T5MRNE0Q6N5MG2SX7YQMPU8U3SR0A2DX",
         "[REDACTED]"},
        {"task-Xy7Qm2Lp9Rt4Vb8N", "task-Xy7Qm2Lp9Rt4Vb8N"},  // not at a word start
        {"task-Xy7Qm2Lp9Rt4Vb8Nc3K", "[REDACTED]"},  // though 24 characters drawn at random go
        {"id AKIAIOSFODNN7EXAMPLE,", "id [REDACTED],"},
        {"ASIAY34FZKBOKMUTVV7A", "[REDACTED]"},
        {"AKIAshort", "AKIAshort"},
        {"ghp_16C7e42F292c6912E7710c838347Ae178B4a gho_16C7e42F292c6912E77",
         "[REDACTED] [REDACTED]"},
        {"github_pat_11ABCDEFG0123456789_abc", "[REDACTED]"},
        {"(glpat-AbCdEf0123456789xyz0)", "([REDACTED])"},
        {"xoxb-123456789012-AbCdEfGhIjKl xoxq-123456789012", "[REDACTED] xoxq-123456789012"},
        {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl!", "jwt [REDACTED]!"},
        {"eyJust.words", "eyJust.words"},
        {"maps AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStU.", "maps [REDACTED]."},
        {"AIzaShort", "AIzaShort"},
        {"stripe sk_live_51H8abcDEF0123456789xyz rk_live_51H8abcDEF0123456789", "stripe [REDACTED] [REDACTED]"},
        {"npm_Ab1Cd2Ef3Gh4Ij5Kl6Mn7Op8Qr9St0Uv1Wx2 hf_AbCdEfGhIjKlMnOpQrStUvWxYzAbCdEfGh", "[REDACTED] [REDACTED]"},
        // Names that share a prefix with a token are no token.
        {"npm_config_registry_for_the_whole_workspace hf_hub_download_with_a_long_suffix_name",
         "npm_config_registry_for_the_whole_workspace hf_hub_download_with_a_long_suffix_name"},
        {"hook whsec_Xy7Qm2Lp9Rt4Vb8Nc3Kd6Hf1Jg5 twilio SK0123456789abcdef0123456789ABCDEF.",
         "hook [REDACTED] twilio [REDACTED]."},
        // A Twilio id is exactly 32 hex digits; a commit hash, a UUID and a product code are none.
        {"SK0123456789abcdef0123456789abcdef0 SKU-12 9fceb02d0ae598e95dc970b74767f19372d61af8",
         "SK0123456789abcdef0123456789abcdef0 SKU-12 9fceb02d0ae598e95dc970b74767f19372d61af8"},
        {"2f1c9a3e-5b7d-4e8f-9a0b-1c2d3e4f5a6b v1.2.3-rc.1", "2f1c9a3e-5b7d-4e8f-9a0b-1c2d3e4f5a6b v1.2.3-rc.1"},
        {"SG.AbCdEfGhIjKlMnOpQrStUv.0123456789abcdefghijABCDEFGHIJ_-xyzXYZ01234 SG.short.x", "[REDACTED] SG.short.x"},
        {"api:key-3ax6xnjp29jd6fds4gc373sgvjxteol0 key-value-store", "api:[REDACTED] key-value-store"},
        {"dop_v1_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "[REDACTED]"},
        {"shpat_0123456789abcdef0123456789abcdef shpss_0123456789abcdef0123", "[REDACTED] [REDACTED]"},
        {"ya29.a0AfH6SMBx-Example0123456789 ya29.x", "[REDACTED] ya29.x"},
        {"GET https://api.telegram.org/bot123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw/sendMessage",
         "GET https://api.telegram.org/bot[REDACTED]/sendMessage"},
        {"tg 987654321:AAFbareTokenXyZ0123456789abcdefghij at 12:30:45", "tg [REDACTED] at 12:30:45"},
        {"https://discord.com/api/webhooks/1234567890/Tok-abc_DEF0123?wait=true x",
         "https://discord.com/api/webhooks/[REDACTED] x"},
        {"https://canary.discord.com/api/v10/webhooks/1/Tok", "https://canary.discord.com/api/v10/webhooks/[REDACTED]"},
        {"https://discord.com/api/users/@me", "https://discord.com/api/users/@me"},
        {"post https://hooks.slack.com/services/T0123/B0456/XyZ789abc now",
         "post https://hooks.slack.com/services/[REDACTED] now"},
        {"https://hooks.slack.com/services/", "https://hooks.slack.com/services/"},
        // An SSH source is no address; an address before a colon and a space still is.
        {"clone git@github.com:org/repo.git", "clone git@github.com:org/repo.git"},
        {"mail ann@example.com: hi", "mail [REDACTED]: hi"},
        {"a\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nAAAA\n-----END RSA PRIVATE KEY-----\nb", "a\n[REDACTED]\nb"},
        {"-----BEGIN EC PRIVATE KEY-----\nMHcCAQ", "[REDACTED]"},
        {"-----BEGIN CERTIFICATE-----\nMIIB", "-----BEGIN CERTIFICATE-----\nMIIB"},
        {"a -----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0\n=Ab3x\n-----END PGP PRIVATE KEY BLOCK----- b",
         "a [REDACTED] b"},
        {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n-----BEGIN PRIVATE KEY-----\nMC4\n"
         "-----END CERTIFICATE-----\nstill key\n-----END PRIVATE KEY-----\nafter",
         "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n[REDACTED]\nafter"},
        {"Bearer 9fK2mQ7xLp4Rt8Vz, then", "Bearer [REDACTED], then"},
        {"the bearer instrument", "the bearer instrument"},
        {"https://user:pass@host.test/x", "https://[REDACTED]@host.test/x"},
        {"ftp://anon@host.test", "ftp://[REDACTED]@host.test"},
        {"https://host.test/a@b", "https://host.test/a@b"},
        {"https://bob:pa/ss0rd@host.test/x", "https://[REDACTED]@host.test/x"},
        {"https://bob:p@ss@host.test/pkg@1", "https://[REDACTED]@host.test/pkg@1"},
        {"https://unpkg.com/react@18.2.0/umd", "https://unpkg.com/react@18.2.0/umd"},
        {"http://localhost:8080/users/@me", "http://localhost:8080/users/@me"},
        {"https://@host.test", "https://@host.test"},
        {"{'GITHUB_TOKEN': 'ghx', 'DB_PASSWORD': 'p w'}", "{'GITHUB_TOKEN': [REDACTED], 'DB_PASSWORD': [REDACTED]}"},
        {R"({"api_key": "v", "mode": "fast"})", R"({"api_key": [REDACTED], "mode": "fast"})"},
        {R"("password" = x)", R"("password" = [REDACTED])"},
        {R"('token)", R"('token)"},
        {R"("mode": "a password")", R"("mode": "a password")"},
    });
    const std::vector<std::string> data{"/srv/My Data/tembrix"};
    EXPECT_EQ(redact_text("at /srv/My Data/tembrix/logs/wrap 1.log, done", data), "at [REDACTED_LOCAL_PATH] 1.log, done");
    EXPECT_EQ(redact_text("(/srv/My Data/tembrix)", data), "([REDACTED_LOCAL_PATH])");
    EXPECT_EQ(redact_text("/srv/My Data/other", data), "/srv/My Data/other");
}

// A key whose END line never comes hides its BEGIN line and its body, not the rest of the text.
TEST(RedactText, UnterminatedKeyBlockEndsWithItsBody) {
    expect_redacted_rows({
        {"a\n-----BEGIN RSA PRIVATE KEY-----\nMIIEowAB\nMIIEowAB\nAAAA\nnext line\nlast",
         "a\n[REDACTED]\nnext line\nlast"},
        {"-----BEGIN PRIVATE KEY-----\r\nMIIEvQIBADAN\r\nBgkqhkiG9w0B\r\n2025-01-02 started\r\n",
         "[REDACTED]\r\n2025-01-02 started\r\n"},
        // Armour headers, a blank line and the checksum belong to the body.
        {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2\n\nlQOYBF0Y2xYB\nCADK8w==\n=Ab3x\n\nafter",
         "[REDACTED]\n\nafter"},
        // A key flattened onto one line takes the rest of that line.
        {"key: -----BEGIN EC PRIVATE KEY-----\\nMHcCAQEEIB\\n\nafter", "key: [REDACTED]\nafter"},
        // Lines that carry the BEGIN line's log prefix (its clock moving on) and key text are the
        // key's; a line of the same prefix with other text ends it.
        {"2024-05-01 12:00:00 app: -----BEGIN OPENSSH PRIVATE KEY-----\n"
         "2024-05-01 12:00:00 app: b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
         "2024-05-01 12:00:01 app: QyNTUxOQAAACDmHs7hO0Fq3lxBm8c5bQw1V0x9pTq2\n"
         "2024-05-01 12:00:01 app: AAAEC1\n"
         "2024-05-01 12:00:02 app: connected to db\nafter",
         "2024-05-01 12:00:00 app: [REDACTED]\n2024-05-01 12:00:02 app: connected to db\nafter"},
        // A later block's END does not close an earlier block left open.
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIE\nlog line one\n-----BEGIN EC PRIVATE KEY-----\nMHcC\n"
         "-----END EC PRIVATE KEY-----\nafter",
         "[REDACTED]\nlog line one\n[REDACTED]\nafter"},
    });
}

// A PuTTY key file's private lines go as a PEM body does: the count's line and as many base64
// lines as it names; its public lines and the rest stay.
TEST(RedactText, PuttyPrivateLines) {
    const std::string head =
        "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: eddsa-key-20240101\n"
        "Public-Lines: 2\nAAAAC3NzaC1lZDI1NTE5AAAAIGz1\nAAAAQmFzZTY0\n";
    expect_redacted_rows({
        {head + "Private-Lines: 1\nAAAAIFk3Zm9vYmFyYmF6\nPrivate-MAC: 3c5f0a\n",
         head + "[REDACTED]\nPrivate-MAC: 3c5f0a\n"},
        {"Private-Lines: 2\r\nAAAAIFk3\r\nZm9vYmFy\r\nafter", "[REDACTED]\r\nafter"},
        // The count is the most taken: a line that is no base64 ends them early.
        {"Private-Lines: 14\nAAAAIFk3Zm9v\nstarting up\nAAAA", "[REDACTED]\nstarting up\nAAAA"},
        {"Private-Lines: 1\nAAAAIFk3\nAAAAmore", "[REDACTED]\nAAAAmore"},
        // Behind a log prefix, as a PEM body is.
        {"12:00:01 app: Private-Lines: 2\n12:00:01 app: AAAAIFk3Zm9v\n12:00:02 app: YmFyYmF6\n12:00:02 app: done",
         "12:00:01 app: [REDACTED]\n12:00:02 app: done"},
        // Flattened onto one line.
        {"ppk: Private-Lines: 1\\nAAAAIFk3Zm9v\\nPrivate-MAC: 3c\nafter", "ppk: [REDACTED]\nafter"},
        {"Private-Lines: many\nAAAA", "Private-Lines: many\nAAAA"},
        {"X-Private-Lines: 1\nAAAA", "X-Private-Lines: 1\nAAAA"},
    });
}

// A text that may start inside a key, as the tail of a long log does: base64 lines of a key's
// width that open it are the body of a key whose BEGIN was cut off, with or without its END.
TEST(RedactPrivateKeyBlocks, TextThatMayStartInsideAKey) {
    const std::string pem(64, 'M');
    const std::string pem_line = "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun";
    const std::string openssh = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW";
    const std::string sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::vector<RedactionRow> cases{
        {pem_line + "\n" + pem_line + "\nLxoRDs5wI2Y0xQ==\n-----END RSA PRIVATE KEY-----\nafter", "[REDACTED]\nafter"},
        {pem_line + "\n" + pem_line + "\nLxoRDs5wI2Y0xQ==\nafter 1\nafter 2", "[REDACTED]\nafter 1\nafter 2"},
        {openssh + "\r\n" + openssh + "\r\nAAAA\r\nafter", "[REDACTED]\r\nafter"},
        // Its lines carry the log prefix of the first, the clock moving on.
        {"2024-05-01 12:00:01 app: " + pem_line + "\n2024-05-01 12:00:02 app: " + pem_line +
             "\n2024-05-01 12:00:02 app: AAAA\n2024-05-01 12:00:03 app: connected",
         "[REDACTED]\n2024-05-01 12:00:03 app: connected"},
        // A later key's BEGIN comes before the only END: the body that opens the text still goes.
        {pem_line + "\n" + pem_line + "\nlog line\n-----BEGIN EC PRIVATE KEY-----\nMHcC\n"
                    "-----END EC PRIVATE KEY-----\nafter",
         "[REDACTED]\nlog line\n[REDACTED]\nafter"},
        // An END before any BEGIN takes everything before it along.
        {"a\n" + pem_line + "\nb\n-----END RSA PRIVATE KEY-----\nafter", "[REDACTED]\nafter"},
        // A digest as wide as a key's line, a line of other width, and text stay.
        {"sha256 " + sha256 + "\nnext", "sha256 " + sha256 + "\nnext"},
        {pem.substr(0, 40) + "\n" + pem.substr(0, 40) + "\nnext",
         pem.substr(0, 40) + "\n" + pem.substr(0, 40) + "\nnext"},
        {"started\n" + pem_line + "\nnext", "started\n" + pem_line + "\nnext"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact_private_key_blocks(c.input, KeyBlockStart::MayBeInside), c.expected);
    }
    // A whole text has no cut-off key.
    EXPECT_EQ(redact_private_key_blocks(pem_line + "\nafter"), pem_line + "\nafter");
}

TEST(RedactText, RepairsInvalidUtf8AndKeepsOtherText) {
    expect_redacted_rows({
        {"", ""},
        {"plain text \u65e5\u672c", "plain text \u65e5\u672c"},
        {"bad \xff byte /tmp/x", "bad \xef\xbf\xbd byte [REDACTED_LOCAL_PATH]"},
    });
}

TEST(KeyClassification, SensitiveAndPathKeys) {
    struct Case {
        std::string key;
        bool sensitive;
        bool path;
    };
    const std::vector<Case> cases{
        {"token", true, false},
        {"email", true, false},
        {"api_key", true, false},
        {"password", true, false},
        {"AUTH_TOKEN", true, false},
        {"user-email", true, false},
        {"X-Api-Key", true, false},
        {"Api-Key", true, false},
        {"tokens_per_second", true, false},  // it holds "token"
        {"GITHUB_TOKEN", true, false},
        {"mytoken.v2", true, false},
        {"token_count", true, false},
        {"accessTokens", true, false},
        {"auth_tokens", true, false},
        {"token2", true, false},
        {"secretary", true, false},
        {"passwordless", true, false},
        {"passphrase", true, false},
        {"passwdless", false, false},
        {"cookies_enabled", false, false},
        {"cookies", true, false},
        {"db_passwords", true, false},
        {"SECRETKEY", true, false},
        {"AccountKey", true, false},
        {"Pwd", true, false},
        {"PASSWD", true, false},
        {"OLDPWD", false, false},
        {"DD_APP_KEY", true, false},
        {"applicationKey", true, false},
        {"AppKeyboard", false, false},
        {"auth", false, false},  // only a value of registry credentials' shape makes it one
        {"--pass", true, false},
        {"pass", true, false},  // a short form, as a whole word of a key
        {"ansible_become_pass", true, false},
        {"dbPwd", true, false},
        {"DBPwd", true, false},
        {"wifi-sec.psk", true, false},
        {"sshPassPhrase", true, false},
        {"bypass", false, false},
        {"compass", false, false},
        {"passthrough", false, false},
        {"passes", false, false},
        {"client_secret", true, false},
        {"Authorization", true, false},
        {"emails", false, false},
        {"mode", false, false},
        {"data_dir", false, true},
        {"logs_dir", false, true},
        {"db_path", false, true},
        {"repo_root", false, true},
        {"workspace_roots", false, true},
        {" Logs_DIR ", false, true},
        {"\u00a0db_PATH\u3000", false, true},
        {"dir", false, false},
        {"path", false, false},
        {"directory", false, false},
        {"_path_x", false, false},
        {"artifact_dirs", false, false},  // "_dirs" is not one of the endings
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(is_sensitive_key(c.key), c.sensitive);
        EXPECT_EQ(is_path_key(c.key), c.path);
    }
    EXPECT_EQ(normalize_key("X-Api_Key.2\u00e9"), "xapikey2");
}

TEST(KeyClassification, LooksLikeLocalPath) {
    EXPECT_TRUE(looks_like_local_path(" /tmp/x"));
    EXPECT_TRUE(looks_like_local_path("\u00a0~/x"));
    EXPECT_TRUE(looks_like_local_path("/home/ann"));
    EXPECT_TRUE(looks_like_local_path("/run/user/1000"));
    EXPECT_FALSE(looks_like_local_path("see /tmp/x"));
    EXPECT_FALSE(looks_like_local_path("/opt/x"));
    EXPECT_FALSE(looks_like_local_path(""));
}

TEST(RedactJson, ConfigurationAndBundleRules) {
    const json::Sorted input = json::Sorted::parse(R"({
        "workspace_roots": ["a", "", 3],
        "api_key": {"nested": 1},
        "token": 42,
        "notes": " /tmp/x",
        "comment": "see /tmp/x",
        "list": ["/home/ann", "ok", "mail ann@example.com"],
        "nested": {"Logs_DIR": {"a": "x", "b": null, "c": ""}, "password": null, "depth": 3, "on": true},
        "storage": {"total_storage_budget_mb": 512},
        "office": {"secretary": "Alice", "token_count": 77, "cookies_enabled": true, "PASSWD": "x", "AccountKey": 1},
        "registry": {"auth": "Ym9iOmh1bnRlcjI=", "mode": {"auth": "none"}}
    })");

    json::Sorted config = input;
    redact_config_value(config);
    EXPECT_EQ(config, json::Sorted::parse(R"({
        "workspace_roots": ["[REDACTED_LOCAL_PATH]", "", "[REDACTED_LOCAL_PATH]"],
        "api_key": "[REDACTED]",
        "token": "[REDACTED]",
        "notes": "[REDACTED_LOCAL_PATH]",
        "comment": "see /tmp/x",
        "list": ["[REDACTED_LOCAL_PATH]", "ok", "mail ann@example.com"],
        "nested": {"Logs_DIR": {"a": "[REDACTED_LOCAL_PATH]", "b": "[REDACTED_LOCAL_PATH]", "c": ""},
                   "password": "[REDACTED]", "depth": 3, "on": true},
        "storage": {"total_storage_budget_mb": 512},
        "office": {"secretary": "[REDACTED]", "token_count": "[REDACTED]", "cookies_enabled": true,
                   "PASSWD": "[REDACTED]",
                   "AccountKey": "[REDACTED]"},
        "registry": {"auth": "[REDACTED]", "mode": {"auth": "none"}}
    })"));

    const json::Sorted bundle = redacted_copy(input);
    EXPECT_EQ(bundle["comment"], "see [REDACTED_LOCAL_PATH]");
    EXPECT_EQ(bundle["notes"], "[REDACTED_LOCAL_PATH]");
    EXPECT_EQ(bundle["list"], json::Sorted::parse(R"(["[REDACTED_LOCAL_PATH]", "ok", "mail [REDACTED]"])"));
    EXPECT_EQ(bundle["api_key"], "[REDACTED]");
    EXPECT_EQ(input["comment"], "see /tmp/x");  // the original is left alone
}

// A document may nest without bound; the walk replaces what lies deeper than any document of
// the engine's own whole, so neither it nor the writer after it recurse without bound.
TEST(RedactJson, TooDeepValuesAreReplacedWhole) {
    const std::size_t depth = 100'000;
    auto parsed = json::Sorted::parse("{\"x\": " + std::string(depth, '[') + std::string(depth, ']') +
                                      ", \"y\": [[\"/tmp/a\"]], \"workspace_roots\": " + std::string(depth, '[') +
                                      std::string(depth, ']') + "}");
    redact_bundle_value(parsed);
    std::size_t levels = 0;
    for (const json::Sorted* at = &parsed.at("x"); at->is_array(); at = &at->front()) ++levels;
    EXPECT_GT(levels, 8u);
    EXPECT_LT(levels, 100u);
    const std::string written = json::write(parsed, json::Layout::Compact);
    EXPECT_NE(written.find("\"[REDACTED]\""), std::string::npos);
    EXPECT_EQ(parsed.at("y"), json::Sorted::parse(R"([["[REDACTED_LOCAL_PATH]"]])"));
}

TEST(RedactJson, ElementsInheritTheKeyOfTheirArrayAndScalarsStay) {
    // Under a path key every element goes, nested lists included; a top-level scalar is kept.
    json::Sorted value = json::Sorted::parse(R"({"artifact_roots": ["x", ["y", 1]], "dir_path": null})");
    redact_config_value(value);
    EXPECT_EQ(value, json::Sorted::parse(R"({
        "artifact_roots": ["[REDACTED_LOCAL_PATH]", ["[REDACTED_LOCAL_PATH]", "[REDACTED_LOCAL_PATH]"]],
        "dir_path": "[REDACTED_LOCAL_PATH]"})"));

    json::Sorted under_key = json::Sorted::parse(R"(["x", "y"])");
    redact_config_value(under_key, std::string("repo_root"));
    EXPECT_EQ(under_key, json::Sorted::parse(R"(["[REDACTED_LOCAL_PATH]", "[REDACTED_LOCAL_PATH]"])"));

    json::Sorted number = 7;
    redact_bundle_value(number);
    EXPECT_EQ(number, 7);

    // Ordered documents follow the same rules and keep their member order.
    const json::Ordered ordered = json::Ordered::parse(R"({"z": "/tmp/a", "a_dir": "x", "secret": 1})");
    EXPECT_EQ(json::write(redacted_copy(ordered), json::Layout::Compact),
              R"({"z":"[REDACTED_LOCAL_PATH]","a_dir":"[REDACTED_LOCAL_PATH]","secret":"[REDACTED]"})");
}

}  // namespace
}  // namespace tembrix::reports
