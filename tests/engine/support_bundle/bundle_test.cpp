#include "support_bundle/bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/format_bytes.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "engine/support_bundle/bundle_fixture.hpp"
#include "support/files.hpp"
#include "support/golden.hpp"
#include "support/temp_dir.hpp"
#include "support_bundle/release_version.hpp"

namespace tembrix::support_bundle {
namespace {

namespace fs = std::filesystem;
using fixture::DataDirFixture;
using tembrix::testing::matches_golden;
using tembrix::testing::read_text;
using tembrix::testing::write_text;

const char* const kEveryFile[] = {"config_redacted.json", "db_summary.json",       "incident_digest.json",
                                  "incident_digest.md",   "manifest.json",         "pressure_context.json",
                                  "recent_log.txt",       "system_info.json"};

fs::path export_ok(const DataDirFixture& data) {
    auto dir = export_support_bundle(data.platform());
    if (!dir) ADD_FAILURE() << dir.error().to_string();
    return dir.value_or(fs::path());
}

TEST(SupportBundle, GoldenFilesOfAFullDataDirectory) {
    const DataDirFixture data;
    data.write_everything();
    const log::Capture logged("info");
    const fs::path dir = export_ok(data);

    EXPECT_EQ(dir, data.data() / "support-bundles" / "bundle_20250102_030405");
    for (const char* name : kEveryFile) EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
    for (const char* name : {"config_redacted.json", "system_info.json", "pressure_context.json",
                             "incident_digest.json", "incident_digest.md", "manifest.json", "recent_log.txt"}) {
        EXPECT_TRUE(matches_golden(std::string("support_bundle/") + name, read_text(dir / name)));
    }
    // The database's size is the file's own, which SQLite versions may lay out differently.
    const auto summary = json::parse_strict_sorted(read_text(dir / "db_summary.json"));
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->size(), 4U);
    EXPECT_EQ((*summary)["db_filename"], "tembrix.sqlite3");
    EXPECT_EQ((*summary)["db_path"], "[REDACTED_LOCAL_PATH]");
    EXPECT_EQ((*summary)["size_bytes"], fs::file_size(data.data() / "tembrix.sqlite3"));
    EXPECT_EQ((*summary)["size_human"], format_bytes(fs::file_size(data.data() / "tembrix.sqlite3")));
    EXPECT_NE(logged.text().find("support bundle exported to " + dir.string()), std::string::npos);
}

TEST(SupportBundle, NoPrivateTextOfTheFixtureSurvives) {
    const DataDirFixture data;
    data.write_everything();
    const fs::path dir = export_ok(data);
    const auto files = fixture::files_of(dir);
    ASSERT_EQ(files.size(), std::size(kEveryFile));
    for (const auto& [name, content] : files) {
        for (const std::string& secret : fixture::kPrivateTexts) {
            EXPECT_EQ(content.find(secret), std::string::npos) << name << " holds " << secret << ":\n" << content;
        }
        EXPECT_EQ(content.find(data.home().string()), std::string::npos) << name;
    }
}

// Every shape of secret seen surviving into bundles, and harmless text seen removed: seeded into
// the newest log and into a configuration setting, the secrets reach no file of the bundle and
// the harmless text reaches both copies whole.
TEST(SupportBundle, SecretShapesGoAndHarmlessTextStays) {
    struct Shape {
        const char* name;
        std::string text;
        std::vector<std::string> secrets;  // gone from every file
        std::string kept;                  // whole in the log's and the configuration's copy
    };
    const std::vector<Shape> shapes{
        {"basic authorization", "Authorization: Basic dXNlcjpodW50ZXIy", {"dXNlcjpodW50ZXIy"}, "Authorization: "},
        {"token authorization", "Authorization: token 7f3a9c2e41b8d6f0 (retry)", {"7f3a9c2e41b8d6f0", "retry"}, ""},
        {"bare bearer", "sent Bearer 9fK2mQ7xLp4Rt8Vz to the API", {"9fK2mQ7xLp4Rt8Vz"}, "sent Bearer "},
        {"cookie", "Cookie: session=8d7e6f5a4b3c; csrftoken=77aa88bb99cc", {"8d7e6f5a4b3c", "77aa88bb99cc"}, ""},
        {"set-cookie", "Set-Cookie: sid=31d4d96e407aad42; Path=/; HttpOnly", {"31d4d96e407aad42", "HttpOnly"}, ""},
        {"pgp private key",
         "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0Y2xYBCADK8w\n=Ab3x\n-----END PGP PRIVATE KEY BLOCK-----",
         {"lQOYBF0Y2xYBCADK8w", "=Ab3x"},
         ""},
        {"password option", "mysql -u app --password s3cr3tPass! mydb", {"s3cr3tPass!"}, " mydb"},
        {"glued -p", "mysqldump -u root -pHunter2Db mydb", {"Hunter2Db"}, " mydb"},
        {"private_key", "private_key=MIIEvQIBADANBgkqhkiG9w0", {"MIIEvQIBADANBgkqhkiG9w0"}, "private_key="},
        {"aws secret, ini", "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", {"wJalrXUtnFEMI"}, ""},
        {"aws secret, cli", "aws configure set aws_secret_access_key Zq8mT2vN6pL4xR0s", {"Zq8mT2vN6pL4xR0s"}, ""},
        {"url password", "git push https://bobdeploy:pa/ss0rd@git.example.test/r.git", {"bobdeploy", "ss0rd"},
         "@git.example.test/r.git"},
        {"max_tokens", "request max_tokens=512 temperature=0.2", {}, "request max_tokens=[REDACTED] temperature=0.2"},
        {"tokens count", "usage tokens: 42 of 100", {}, "usage tokens: [REDACTED]"},
        {"plural token name", "accessTokens=AccTok4x9 auth_tokens: AuthTok7q2", {"AccTok4x9", "AuthTok7q2"}, ""},
        {"numbered token name", "token2=Tok2Secret77; ok", {"Tok2Secret77"}, "token2=[REDACTED]; ok"},
        {"package version", "installed react@18.2.0 and lodash@4.17.21", {}, "installed react@18.2.0 and lodash@4.17.21"},
        {"google api key", "maps key AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStU loaded",
         {"SyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStU"}, " loaded"},
        {"stripe live key", "charge with sk_live_51H8abcDEF0123456789xyz ok", {"51H8abcDEF0123456789xyz"}, " ok"},
        {"npm token", "publish with npm_Ab1Cd2Ef3Gh4Ij5Kl6Mn7Op8Qr9St0Uv1Wx2 done",
         {"Ab1Cd2Ef3Gh4Ij5Kl6Mn7Op8Qr9St0Uv1Wx2"}, " done"},
        {"hugging face token", "login hf_AbCdEfGhIjKlMnOpQrStUvWxYzAbCdEfGh done",
         {"AbCdEfGhIjKlMnOpQrStUvWxYzAbCdEfGh"}, " done"},
        {"slack webhook", "notify https://hooks.slack.com/services/T0123ABC/B0456DEF/XyZ789abcDEF now",
         {"T0123ABC", "B0456DEF", "XyZ789abcDEF"}, "https://hooks.slack.com/services/"},
        {"azure account key",
         "DefaultEndpointsProtocol=https;AccountName=acme;AccountKey=Zm9vYmFyYmF6cXV4+/9q==;"
         "EndpointSuffix=core.windows.net",
         {"Zm9vYmFyYmF6cXV4"}, ";EndpointSuffix=core.windows.net"},
        {"odbc password", "Driver={ODBC Driver 18};Server=db;Uid=sa;Pwd=Tr0ub4dorODBC;", {"Tr0ub4dorODBC"},
         "Uid=sa;Pwd="},
        {"PASSWD", "export PASSWD=CorrectHorse42", {"CorrectHorse42"}, "export PASSWD="},
        {"docker login", "docker login -u bob -p DockerPw77 registry.test", {"DockerPw77"}, " registry.test"},
        {"sshpass", "sshpass -p SshPw88 rsync -a src dst", {"SshPw88"}, " rsync -a src dst"},
        {"--pass", "tool --pass PassOpt99 --verbose", {"PassOpt99"}, " --verbose"},
        {"key url parameter", "GET https://maps.example.test/api?key=QueryKey123&zoom=3", {"QueryKey123"}, "&zoom=3"},
        {"secretary", "secretary=Alice", {"Alice"}, "secretary=[REDACTED]"},
        {"passwordless", "passwordless=true", {}, "passwordless=[REDACTED]"},
        {"token_count", "token_count=77", {}, "token_count=[REDACTED]"},
        {"working directory", "PWD=/opt/glimmer", {}, "PWD=/opt/glimmer"},
        {"stripe webhook secret", "whsec_Xy7Qm2Lp9Rt4Vb8Nc3Kd6Hf1Jg5 set", {"Xy7Qm2Lp9Rt4Vb8Nc3Kd6Hf1Jg5"}, " set"},
        {"twilio key", "twilio SK0123456789abcdef0123456789abcdef", {"0123456789abcdef0123456789abcdef"}, "twilio "},
        {"sendgrid key", "SG.AbCdEfGhIjKlMnOpQrStUv.SgSecret0123456789abcdefghijABCDEFGHIJ_-xyz",
         {"AbCdEfGhIjKlMnOpQrStUv", "SgSecret0123456789"}, ""},
        {"mailgun key", "mailgun api:key-3ax6xnjp29jd6fds4gc373sgvjxteol0 ok", {"3ax6xnjp29jd6fds4gc373sgvjxteol0"},
         " ok"},
        {"digitalocean token", "DO dop_v1_c0ffee0123456789abcdef0123456789abcdef0123456789abcdef01234567",
         {"c0ffee0123456789abcdef"}, "DO "},
        {"doctl -t", "doctl auth init -t BareDoToken123456 --context x", {"BareDoToken123456"}, " --context x"},
        {"azure sas", "https://acct.blob.core.windows.net/c/b.txt?sv=2022-11-02&ss=b&sig=SasSig0123%2B%3D&se=2030",
         {"SasSig0123"}, "&se=2030"},
        {"netrc line", "machine api.example.test login bob password NetrcPw42", {"NetrcPw42"},
         "machine api.example.test login bob password "},
        {"mosquitto -P", "mosquitto_pub -h broker -p 1883 -u bob -P MqttPw31 -t t", {"MqttPw31"}, "-p 1883 -u bob -P "},
        {"curl -u", "curl -u bob:CurlPw64 https://api.example.test/v1", {"CurlPw64"}, " https://api.example.test/v1"},
        {"json passphrase", R"({"passphrase": "open sesame 12", "mode": "x"})", {"open sesame 12"},
         R"(, "mode": "x"})"},
        {"shopify token", "shpat_0123456789abcdef0123456789abcdef", {"0123456789abcdef0123456789abcdef"}, ""},
        {"google oauth token", "ya29.a0AfH6SMBxExampleToken0123456789 ok", {"a0AfH6SMBxExampleToken"}, " ok"},
        {"telegram url", "GET https://api.telegram.org/bot123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw/sendMessage",
         {"AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw"}, "https://api.telegram.org/bot[REDACTED]/sendMessage"},
        {"bare telegram token", "bot token 987654321:AAFbareTokenXyZ0123456789abcdefghij", {"AAFbareTokenXyZ"}, ""},
        {"discord webhook", "https://discord.com/api/webhooks/123456789012345678/DiscordTok-abcDEF_0123456789",
         {"DiscordTok-abcDEF"}, "https://discord.com/api/webhooks/"},
        {"token scheme after a header", "X-Auth-Token: Token 9944b09199c62bcf9418ad846dd0e4bbdfc6ee4b",
         {"9944b09199c62bcf9418ad846dd0e4bbdfc6ee4b"}, "X-Auth-Token: "},
        {"authorization after a credential's name", "password_reset Authorization: Basic Ym9iOnNlY3JldDEyMw==",
         {"Ym9iOnNlY3JldDEyMw=="}, "password_reset Authorization: "},
        {"putty private lines",
         "PuTTY-User-Key-File-3: ssh-ed25519\nPublic-Lines: 1\nAAAAC3NzaC1lZDI1NTE5\nPrivate-Lines: 1\n"
         "AAAAIPuttyPriv4te0123456789\nPrivate-MAC: 3c5f0a",
         {"AAAAIPuttyPriv4te0123456789"}, "AAAAC3NzaC1lZDI1NTE5\n"},
        {"gitlab runner token", "register glrt-t1_GlrtSecret0123456789ab done", {"GlrtSecret0123456789ab"}, " done"},
        {"pypi token", "upload pypi-AgEIcHlwaS5vcmcCJDU3YWY1ZDRmLTc4ZjYtNDY0Yi04ZTkxLWUx ok",
         {"cHlwaS5vcmcCJDU3YWY1ZDRmLTc4ZjYtNDY0Yi04ZTkxLWUx"}, " ok"},
        {"slack app token", "socket xapp-1-A0123ABCDEF-1234567890123-0a1b2c3d4e5f ok", {"A0123ABCDEF-1234567890123"},
         " ok"},
        {"datadog application key", "DD_API_KEY=DdApi0123 DD_APP_KEY=DdApp4567", {"DdApi0123", "DdApp4567"},
         "DD_API_KEY=[REDACTED] DD_APP_KEY=[REDACTED]"},
        {"vault token", "VAULT_TOKEN is hvs.CAESIJ2qZxVaultSecretXyZ0123 ok", {"CAESIJ2qZxVaultSecretXyZ0123"}, " ok"},
        {"registry auth", R"(docker config {"auths": {"reg.test": {"auth": "Ym9iOnJlZ1Bhc3M5OQ=="}}})",
         {"Ym9iOnJlZ1Bhc3M5OQ=="}, R"({"auths": {"reg.test": {"auth": )"},
        {"atlassian token", "jira ATATT3xFfGF0AtlassianSecret0123456789-_=0A1B2C3D ok", {"AtlassianSecret0123456789"},
         " ok"},
        {"new relic key", "NRAK-NEWRELICSECRET0123456789ABC ok", {"NEWRELICSECRET0123456789AB"}, " ok"},
        {"linear key", "lin_api_LinearSecret0123456789abcdefghijKLMN ok", {"LinearSecret0123456789"}, " ok"},
        {"age identity", "AGE-SECRET-KEY-1QQPQZRRHL6VYHXJ0A4GGXC6SP3T5MRNE0Q6N5MG2SX7YQMPU8U3SR0A2DX",
         {"QQPQZRRHL6VYHXJ0A4GGXC6SP3T5MRNE0Q6N5MG2SX7YQMPU8U3SR0A2DX"}, ""},
        {"htpasswd -b", "htpasswd -b /etc/nginx/.htpasswd bob HtPw5309", {"HtPw5309"}, "/etc/nginx/.htpasswd bob "},
        {"redis-cli -a", "redis-cli -h cache -a RedisPw12 ping", {"RedisPw12"}, " ping"},
        {"openssl pass:", "openssl enc -pass pass:SslPw34 -in a", {"SslPw34"}, "-pass pass:"},
        {"smbclient user%password", "smbclient //srv/s -U alice%SmbPw56 -c ls", {"SmbPw56"}, "-U alice%"},
        {"ldap bind password", "ldapsearch -x -D cn=admin -w LdapPw78 -b dc=x", {"LdapPw78"}, " -b dc=x"},
        {"pgpass line", "db.internal:5432:app:alice:PgPw90 extra", {"PgPw90", "extra"}, "db.internal:5432:app:alice:"},
        {"kubeconfig key", "client-key-data: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0t", {"LS0tLS1CRUdJTiBSU0Eg"},
         "client-key-data: "},
        {"google client secret", "GOCSPX-GoogleClientSecret0123456789ab ok", {"GoogleClientSecret"}, " ok"},
        {"s3 presigned url", "https://b.test/k?X-Amz-Date=20240101&X-Amz-Signature=AmzSig0a1b2c&x=1", {"AmzSig0a1b2c"},
         "&x=1"},
        {"mailchimp key", "mc 0123456789abcdef0123456789abcdef-us14 done", {"0123456789abcdef0123456789abcdef"},
         " done"},
        {"token of no known prefix", "zt_B9t2039bicBTW5ZE9LFaez7770H2DCpY ok", {"B9t2039bicBTW5ZE9LFaez7770H2DCpY"},
         " ok"},
        {"home folder with a space", "ran /home/fennick/Project B/worker.py ok", {"Project", "worker.py"}, "ran "},
        // Harmless texts that look like some of the above.
        {"sort after curl", "curl -s https://x.test/list | sort -u names.txt", {},
         "curl -s https://x.test/list | sort -u names.txt"},
        {"machine in prose", "machine 3 rebooted after the password reset", {},
         "machine 3 rebooted after the password reset"},
        {"scikit-learn names", "pip install sk-learn-intelex-extension-2024", {},
         "pip install sk-learn-intelex-extension-2024"},
        {"plain sort", "sort -u names.txt", {}, "sort -u names.txt"},
        {"cookies_enabled", "cookies_enabled=true", {}, "cookies_enabled=true"},
        {"ssh clone source", "git clone git@github.com:org/repo.git", {}, "git clone git@github.com:org/repo.git"},
        {"-p of other programs", "mkdir -p out && docker run -p 8080:80 img", {},
         "mkdir -p out && docker run -p 8080:80 img"},
        {"names in code", "AbstractSingletonProxyFactoryBean Win32ApiHelperForX86Platform64Bit", {},
         "AbstractSingletonProxyFactoryBean Win32ApiHelperForX86Platform64Bit"},
        {"hashes, ids and versions",
         "9fceb02d0ae598e95dc970b74767f19372d61af8 2f1c9a3e-5b7d-4e8f-9a0b-1c2d3e4f5a6b v1.2.3",
         {},
         "9fceb02d0ae598e95dc970b74767f19372d61af8 2f1c9a3e-5b7d-4e8f-9a0b-1c2d3e4f5a6b v1.2.3"},
    };
    const DataDirFixture data;
    std::string log;
    json::Sorted notes = json::Sorted::array();
    for (const Shape& shape : shapes) {
        log += shape.text + "\n";
        notes.push_back(shape.text);
    }
    write_text(data.data() / "logs" / "wrap-launch-1.log", log);
    // A setting's own strings go through the text rule; a member Tembrix does not read would be
    // masked whole, so the list is one it reads.
    write_text(data.config_file(), json::write(json::Sorted{{"denylist_patterns", notes}}));

    const fs::path dir = export_ok(data);
    const auto files = fixture::files_of(dir);
    const std::string recent = read_text(dir / "recent_log.txt");
    const auto config = json::parse_strict_sorted(read_text(dir / "config_redacted.json"));
    ASSERT_TRUE(config.has_value());
    std::string config_notes;
    for (const auto& note : (*config)["denylist_patterns"]) config_notes += note.get<std::string>() + "\n";
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        for (const std::string& secret : shape.secrets) {
            for (const auto& [name, content] : files) {
                EXPECT_EQ(content.find(secret), std::string::npos) << name << " keeps " << secret;
            }
        }
        EXPECT_NE(recent.find(shape.kept), std::string::npos) << recent;
        EXPECT_NE(config_notes.find(shape.kept), std::string::npos) << config_notes;
    }
}

// Gives every action row of the fixture's database this reason and outcome.
void store_action_texts(const DataDirFixture& data, const std::string& reason, const std::string& outcome) {
    SQLite::Database db((data.data() / "tembrix.sqlite3").string(), SQLite::OPEN_READWRITE);
    SQLite::Statement update(db, "UPDATE action_log SET reason = ?1, outcome_summary = ?2");
    update.bind(1, reason);
    update.bind(2, outcome);
    update.exec();
}

// A stored text of megabytes reaches the bundle as its start, cut after a whole word, with a note
// of how much was stored; a text within the limit stays whole.
TEST(SupportBundle, LongStoredTextsAreCutAndSaySo) {
    const DataDirFixture data;
    data.write_database();
    std::string huge = "password=hunter2, ";
    while (huge.size() < (10u << 20)) huge += "word ";
    huge.resize(10u << 20);
    const std::string one_word(20'000, 'A');
    std::string at_limit;
    while (at_limit.size() < 16 * 1024) at_limit += "ab ";
    at_limit.resize(16 * 1024);
    store_action_texts(data, huge, one_word);
    {
        SQLite::Database db((data.data() / "tembrix.sqlite3").string(), SQLite::OPEN_READWRITE);
        SQLite::Statement artifact(db, "UPDATE artifact_metadata SET truncation_note = ?1");
        artifact.bind(1, at_limit);
        artifact.exec();
    }
    const fs::path dir = export_ok(data);
    const auto context = json::parse_strict_sorted(read_text(dir / "pressure_context.json"));
    ASSERT_TRUE(context.has_value());
    const json::Sorted& action = (*context)["recent_actions"].at(0);

    const std::string reason = action["reason"].get<std::string>();
    EXPECT_LT(reason.size(), 17'000u);
    EXPECT_TRUE(reason.starts_with("password=[REDACTED], word word")) << reason.substr(0, 80);
    const std::string note = " [cut: 10485760 bytes stored, the first ";
    const std::size_t at = reason.rfind(note);
    ASSERT_NE(at, std::string::npos) << reason.substr(reason.size() - 80);
    EXPECT_TRUE(reason.substr(0, at).ends_with(" word")) << "no word is cut in two";
    EXPECT_TRUE(reason.ends_with(" kept]"));

    EXPECT_EQ(action["outcome_summary"], "[cut: 20000 bytes stored, the first 0 kept]");
    EXPECT_EQ((*context)["artifact_summary"]["recent"].at(0)["truncation_note"], at_limit) << "within the limit: whole";
}

// A private key's body line, unique to its number, as wide as an OpenSSH key's.
std::string key_line(int number) {
    std::string line = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ" + std::to_string(100'000 + number);
    line.resize(70, 'Q');
    return line;
}

// Keys the way a user's logs and history hold them, and secrets of the newer shapes, reach no
// file of a real bundle: a key whose lines carry a log prefix and whose END line never came, a
// key in a stored text cut at 16 KiB before its END, and tokens in the log, the configuration and
// a stored outcome that the digest repeats.
TEST(SupportBundle, PrefixedAndCutKeysAndNewerShapesReachNoFile) {
    const DataDirFixture data;
    data.write_database();
    std::vector<std::string> key_lines;
    std::string log = "2024-05-01 12:00:00 app: loading deploy key\n"
                      "2024-05-01 12:00:00 app: -----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (int i = 0; i < 5; ++i) {
        key_lines.push_back(key_line(i));
        log += "2024-05-01 12:00:0" + std::to_string(i) + " app: " + key_lines.back() + "\n";
    }
    log += "2024-05-01 12:00:05 app: connected to api.example.test\n";
    write_text(data.data() / "logs" / "wrap-launch-1.log", log);
    write_text(data.config_file(),
               R"({"notify": {"discord": "https://discord.com/api/webhooks/1234/DiscordTok-abc_0123456789"},)"
               R"( "mail": "mailgun key-3ax6xnjp29jd6fds4gc373sgvjxteol0"})");

    std::string reason = "restarted after a key dump\n-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (int i = 100; reason.size() < 20'000; ++i) {
        key_lines.push_back(key_line(i));
        reason += key_lines.back() + "\n";
    }
    reason += "-----END OPENSSH PRIVATE KEY-----\n";
    const std::string outcome =
        "told https://api.telegram.org/bot123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw/sendMessage"
        " via curl -u ops:CurlPw64 https://status.example.test";
    store_action_texts(data, reason, outcome);
    const fs::path dir = export_ok(data);
    const auto files = fixture::files_of(dir);
    const std::vector<std::string> secrets{"DiscordTok", "3ax6xnjp29jd6fds4gc373sgvjxteol0",
                                           "AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", "CurlPw64"};
    for (const auto& [name, content] : files) {
        for (const std::string& line : key_lines) {
            EXPECT_EQ(content.find(line), std::string::npos) << name << " keeps " << line;
        }
        for (const std::string& secret : secrets) {
            EXPECT_EQ(content.find(secret), std::string::npos) << name << " keeps " << secret;
        }
    }

    EXPECT_EQ(read_text(dir / "recent_log.txt"), "2024-05-01 12:00:00 app: loading deploy key\n"
                                                 "2024-05-01 12:00:00 app: [REDACTED]\n"
                                                 "2024-05-01 12:00:05 app: connected to api.example.test");
    const auto context = json::parse_strict_sorted(read_text(dir / "pressure_context.json"));
    ASSERT_TRUE(context.has_value());
    const std::string cut_reason = (*context)["recent_actions"].at(0)["reason"].get<std::string>();
    EXPECT_TRUE(cut_reason.starts_with("restarted after a key dump\n[REDACTED]\n[cut: ")) << cut_reason.substr(0, 200);
    const auto digest = json::parse_strict_sorted(read_text(dir / "incident_digest.json"));
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ((*digest)["latest_action"]["outcome_summary"],
              "told https://api.telegram.org/bot[REDACTED]/sendMessage via curl -u [REDACTED] "
              "https://status.example.test");
}

TEST(SupportBundle, EmptyDataDirectory) {
    const DataDirFixture data;
    const fs::path dir = export_ok(data);
    EXPECT_FALSE(fs::exists(dir / "config_redacted.json"));
    EXPECT_FALSE(fs::exists(dir / "recent_log.txt"));
    EXPECT_FALSE(fs::exists(data.data() / "tembrix.sqlite3")) << "the bundle creates no database";
    EXPECT_EQ(read_text(dir / "db_summary.json"),
              "{\n  \"db_filename\": \"tembrix.sqlite3\",\n  \"db_path\": \"[REDACTED_LOCAL_PATH]\",\n"
              "  \"size_bytes\": 0,\n  \"size_human\": \"0 B\"\n}");
    const auto digest = json::parse_strict_sorted(read_text(dir / "incident_digest.json"));
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ((*digest)["posture"], "context_limited");
    EXPECT_TRUE(read_text(dir / "incident_digest.md").ends_with("## Limitations\n- tembrix.sqlite3 was not present; "
                                                               "persisted pressure context is unavailable\n- pressure "
                                                               "level is not persisted unless a pressure-aware action "
                                                               "record exists\n"));
}

TEST(SupportBundle, SystemInfoNamesThisBuildAndTheMachinesMemory) {
    const DataDirFixture data;
    const auto info = json::parse_strict_sorted(read_text(export_ok(data) / "system_info.json"));
    ASSERT_TRUE(info.has_value());
#if defined(__x86_64__)
    EXPECT_EQ((*info)["arch"], "x86_64");
#endif
    EXPECT_EQ((*info)["os"], "linux");
    EXPECT_EQ((*info)["total_ram_bytes"], fixture::kTotalRam);
    EXPECT_EQ((*info)["total_ram_human"], "48.0 GB");

    // The real platform reads the machine's RAM.
    const auto real = export_support_bundle();
    ASSERT_TRUE(real.has_value());
    const auto real_info = json::parse_strict_sorted(read_text(*real / "system_info.json"));
    ASSERT_TRUE(real_info.has_value());
    EXPECT_GT((*real_info)["total_ram_bytes"].get<std::uint64_t>(), 0U);
}

TEST(SupportBundle, BundlesOfTheSameSecondGetTheirOwnDirectories) {
    const DataDirFixture data;
    data.write_config();
    const fs::path first = export_ok(data);
    fs::remove(data.config_file());
    const fs::path second = export_ok(data);
    const fs::path third = export_ok(data);
    EXPECT_EQ(first.filename(), "bundle_20250102_030405");
    EXPECT_EQ(second.filename(), "bundle_20250102_030405_2");
    EXPECT_EQ(third.filename(), "bundle_20250102_030405_3");
    EXPECT_TRUE(fs::exists(first / "config_redacted.json")) << "the first bundle keeps its files";
    EXPECT_FALSE(fs::exists(second / "config_redacted.json")) << "nothing of the first bundle mixes in";
}

// An export killed midway leaves its hidden partial folder; the next export clears it once it is
// old enough that no export can still be writing it.
TEST(SupportBundle, PartialBundlesOfDeadExportsAreCleared) {
    const DataDirFixture data;
    const fs::path bundles = data.data() / "support-bundles";
    const fs::path stale = bundles / ".bundle_20250101_000000.partial-AbC123";
    const fs::path young = bundles / ".bundle_20250102_030400.partial-XyZ789";
    for (const fs::path& dir : {stale, young}) {
        fs::create_directories(dir);
        write_text(dir / "manifest.json", "{");
    }
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const fs::path dir = export_ok(data);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(young / "manifest.json")) << "a partial bundle may belong to an export in progress";
    EXPECT_TRUE(fs::is_regular_file(dir / "manifest.json"));
}

TEST(SupportBundle, NoDirectoryNoBundle) {
    const DataDirFixture data;
    write_text(data.data() / "support-bundles", "a file where the folder belongs");
    const auto result = export_support_bundle(data.platform());
    ASSERT_FALSE(result.has_value());
    const fs::path expected = data.data() / "support-bundles" / "bundle_20250102_030405";
    EXPECT_EQ(result.error().message(), "creating bundle dir at " + expected.string());
    ASSERT_EQ(result.error().causes().size(), 1U);
    EXPECT_EQ(result.error().causes().front(), "Not a directory (os error 20)");
    EXPECT_EQ(read_text(data.data() / "support-bundles"), "a file where the folder belongs");
}

TEST(SupportBundle, ManifestIsWrittenWithASecondReadingOfTheClock) {
    DataDirFixture data;
    data.clock.set(1'735'787'045'000);
    const fs::path dir = export_ok(data);
    EXPECT_EQ(read_text(dir / "manifest.json"),
              "{\n  \"app_version\": \"" + bundle_app_version() +
                  "\",\n  \"bundle_version\": 1,\n  \"created_at\": \"2025-01-02T03:04:05+00:00\",\n"
                  "  \"data_dir\": \"[REDACTED_LOCAL_PATH]\",\n  \"data_dir_label\": \"Tembrix local data directory\"\n}");
}

// ---- the recent log ------------------------------------------------------------------------

class RecentLog : public ::testing::Test {
protected:
    void write_log(const std::string& name, const std::string& text, int age_secs = 0) const {
        write_text(logs_.path() / name, text);
        fs::last_write_time(logs_.path() / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_secs));
    }
    [[nodiscard]] std::optional<std::string> tail() const { return recent_log_text(logs_.path()); }

    const tembrix::testing::TempDir logs_;
};

TEST_F(RecentLog, KeepsTheLastHundredLinesOfTheNewestEntry) {
    std::string text;
    for (int i = 1; i <= 250; ++i) text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    write_log("wrap-launch-2.log", text);
    write_log("wrap-launch-1.log", "older\n", 3600);
    std::string expected;
    for (int i = 151; i <= 250; ++i) expected += "line " + std::to_string(i) + (i < 250 ? "\n" : "");
    EXPECT_EQ(tail(), expected);
}

TEST_F(RecentLog, ShortAndEmptyLogs) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"one", "one"},
        {"one\ntwo\n", "one\ntwo"},
        {"a\n\n", "a"},
        {"mail fennick@example.org\n", "mail [REDACTED]"},
    };
    for (const auto& [log, expected] : cases) {
        write_log("only.log", log);
        EXPECT_EQ(tail(), std::optional<std::string>(expected)) << log;
    }
}

TEST_F(RecentLog, NothingToTake) {
    EXPECT_EQ(tail(), std::nullopt) << "empty folder";
    EXPECT_EQ(recent_log_text(logs_.path() / "missing"), std::nullopt);

    write_log("old.log", "old\n", 3600);
    fs::create_directory(logs_.path() / "newest-dir");
    EXPECT_EQ(tail(), std::nullopt) << "a directory is the newest entry";
    fs::remove(logs_.path() / "newest-dir");

    write_log("bad.log", "valid\n\xc3\x28 broken\n");
    EXPECT_EQ(tail(), std::nullopt) << "not UTF-8";
}

TEST_F(RecentLog, SymbolicLinksAreNotFollowed) {
    const tembrix::testing::TempDir elsewhere;
    write_text(elsewhere.path() / "secret.txt", "private key material\n");
    write_log("old.log", "old\n", 3600);
    fs::create_symlink(elsewhere.path() / "secret.txt", logs_.path() / "planted.log");
    // The link itself is the newest entry; taking it must not read the file it points to.
    EXPECT_EQ(tail(), std::nullopt);

    // A link whose own time is old does not stand in for the newest log either.
    struct timespec times[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (logs_.path() / "planted.log").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    fs::last_write_time(elsewhere.path() / "secret.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_EQ(tail(), "old");
}

TEST_F(RecentLog, LargeLogKeepsOnlyItsTail) {
    // 20 MB of lines: the cut works on the whole file, not on a prefix.
    {
        std::ofstream out(logs_.path() / "big.log", std::ios::binary);
        const std::string filler(200, 'x');
        for (int i = 0; i < 100'000; ++i) out << i << ' ' << filler << '\n';
    }
    const auto text = tail();
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->starts_with("99900 x"));
    EXPECT_TRUE(text->ends_with("\n99999 " + std::string(200, 'x')));
}

// A YAML block scalar's lines carry no key of their own: the block goes before the log is cut into
// lines, so its value is hidden even where its header falls outside the lines kept.
TEST_F(RecentLog, BlockScalarUnderACredentialKeyStaysHidden) {
    std::string log = "12:00:00 app: loaded config\n12:00:00 app: client_secret: |\n";
    for (int i = 0; i < 120; ++i) log += "12:00:01 app:   S3cr3tLine" + std::to_string(i) + "\n";
    log += "12:00:02 app: mode: fast\n12:00:02 app: args ['--password', 'hunter2']\n";
    write_log("relaunch.log", log);
    EXPECT_EQ(tail(), "12:00:00 app: loaded config\n12:00:00 app: client_secret: |\n12:00:01 app:   [REDACTED]\n"
                      "12:00:02 app: mode: fast\n12:00:02 app: args ['--password', '[REDACTED]']");
}

// Only the end of a log is read. A private key whose BEGIN line lies before that end still
// hides its body: an END before any BEGIN takes everything before it along.
TEST_F(RecentLog, KeyCutOffByTheReadStaysHidden) {
    const std::string body_line = "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun";
    std::string log = "before\n-----BEGIN RSA PRIVATE KEY-----\n";
    while (log.size() < (3u << 20) / 2) log += body_line + "\n";
    log += "-----END RSA PRIVATE KEY-----\nafter 1\nafter 2\n";
    write_log("relaunch.log", log);
    EXPECT_EQ(tail(), "[REDACTED]\nafter 1\nafter 2");
}

// The same without the END line, or with it only after another key's BEGIN: the base64 lines of a
// key's width that open the part read are that key's body.
TEST_F(RecentLog, KeyCutOffByTheReadWithoutItsEndStaysHidden) {
    const std::string body_line = "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun";
    std::string log = "before\n-----BEGIN RSA PRIVATE KEY-----\n";
    while (log.size() < (3u << 20) / 2) log += body_line + "\n";
    write_log("relaunch.log", log + "LxoRDs5wI2Y0xQ==\nafter 1\nafter 2\n");
    EXPECT_EQ(tail(), "[REDACTED]\nafter 1\nafter 2");
    write_log("relaunch.log", log + "after 1\n-----BEGIN EC PRIVATE KEY-----\nMHcC\n-----END EC PRIVATE KEY-----\n");
    EXPECT_EQ(tail(), "[REDACTED]\nafter 1\n[REDACTED]");
}

// A key whose END line never came hides its own body and nothing after it: the lines that follow
// are the log's.
TEST_F(RecentLog, KeyWithoutItsEndLineHidesOnlyItsBody) {
    std::string log;
    for (int i = 1; i <= 10; ++i) log += "line " + std::to_string(i) + "\n";
    log += "-----BEGIN RSA PRIVATE KEY-----\n";
    log += "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n";
    log += "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK\n";
    log += "LxoRDs5wI2Y0xQ==\n";
    for (int i = 11; i <= 100; ++i) log += "line " + std::to_string(i) + "\n";
    write_log("relaunch.log", log);
    std::string expected;
    for (int i = 2; i <= 10; ++i) expected += "line " + std::to_string(i) + "\n";
    expected += "[REDACTED]";
    for (int i = 11; i <= 100; ++i) expected += "\nline " + std::to_string(i);
    EXPECT_EQ(tail(), expected);
}

// ---- the release version -------------------------------------------------------------------

TEST(ReleaseVersion, ManifestForms) {
    EXPECT_EQ(parse_release_version(R"({"version": " 1.2.3 ", "channel": "beta"})"), " 1.2.3 ");
    const std::pair<const char*, const char*> broken[] = {
        {"{", "parsing release/current.json: "},
        {R"({"version": 3})", "parsing release/current.json: missing string member `version`"},
        {R"(["1.0"])", "parsing release/current.json: missing string member `version`"},
        {R"({"version": " \t"})", "release/current.json version must be non-empty"},
    };
    for (const auto& [manifest, cause] : broken) {
        const auto version = parse_release_version(manifest);
        ASSERT_FALSE(version.has_value()) << manifest;
        EXPECT_EQ(version.error().message(), "release/current.json must expose the support bundle app version");
        EXPECT_TRUE(version.error().causes().front().starts_with(cause)) << version.error().to_string();
    }
    EXPECT_FALSE(bundle_app_version().empty());
    EXPECT_EQ(&bundle_app_version(), &bundle_app_version()) << "read once per process";
}

}  // namespace
}  // namespace tembrix::support_bundle
