// `tembrix support-bundle` run as a user runs it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/spawn.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tembrix::support_bundle {
namespace {

namespace fs = std::filesystem;
using tembrix::testing::TempDir;

platform::RunResult engine_in(const fs::path& home, std::string command) {
    platform::SpawnOptions options;
    options.program = TEMBRIX_ENGINE_BIN;
    options.args = {std::move(command)};
    // Data and configuration under folders whose names hold spaces, wherever the engine keeps them.
    options.extra_env = {{"HOME", home.string()},
                         {"XDG_DATA_HOME", (home / "my data").string()},
                         {"XDG_CONFIG_HOME", (home / "my config").string()},
                         {"TEMBRIX_LOG", "debug"}};
    return platform::run(options, std::chrono::minutes(5));
}

platform::RunResult support_bundle_in(const fs::path& home) { return engine_in(home, "support-bundle"); }

// Everything in the bundles folder, hidden entries included.
std::vector<std::string> bundles_folder(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    return names;
}

// `support-bundle` with its output to files and its peak resident memory (KiB) from the kernel's
// own account of the child.
struct MeasuredRun {
    int exit_status = -1;
    long max_rss_kib = 0;
    std::string out;
    std::string err;
};

MeasuredRun support_bundle_measured(const fs::path& home, const fs::path& scratch) {
    std::vector<std::string> env{"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "my data").string(),
                                 "XDG_CONFIG_HOME=" + (home / "my config").string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_")) env.emplace_back(text);
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = TEMBRIX_ENGINE_BIN;
    std::string command = "support-bundle";
    char* argv[] = {program.data(), command.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (scratch / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    MeasuredRun run;
    if (spawned != 0) return run;
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.max_rss_kib = usage.ru_maxrss;
    run.out = testing::read_text(scratch / "out");
    run.err = testing::read_text(scratch / "err");
    return run;
}

fs::path printed_path(const platform::RunResult& run) {
    EXPECT_TRUE(run.success()) << run.stderr_data;
    EXPECT_TRUE(run.stdout_data.ends_with("\n"));
    return run.stdout_data.substr(0, run.stdout_data.empty() ? 0 : run.stdout_data.size() - 1);
}

TEST(SupportBundleCommand, PrintsOnlyTheBundleDirectoryOfAFreshHome) {
    const TempDir home;
    const fs::path bundles = home.path() / "my data/tembrix/support-bundles";
    const auto first = support_bundle_in(home.path());
    const auto second = support_bundle_in(home.path());
    for (const auto* run : {&first, &second}) {
        ASSERT_TRUE(run->success()) << run->stderr_data;
        EXPECT_EQ(run->stderr_data, "") << "the command installs no logging";
        ASSERT_TRUE(run->stdout_data.ends_with("\n"));
        const fs::path dir = run->stdout_data.substr(0, run->stdout_data.size() - 1);
        EXPECT_EQ(dir.parent_path(), bundles);
        EXPECT_TRUE(dir.filename().string().starts_with("bundle_"));
        EXPECT_TRUE(fs::is_regular_file(dir / "manifest.json")) << dir;
    }
    EXPECT_NE(first.stdout_data, second.stdout_data) << "each run prints the directory it wrote";
}

TEST(SupportBundleCommand, BundleFolderThatIsAFileFails) {
    const TempDir home;
    const fs::path data = home.path() / "my data/tembrix";
    fs::create_directories(data);
    testing::write_text(data / "support-bundles", "");
    const auto run = support_bundle_in(home.path());
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.stdout_data, "");
    EXPECT_TRUE(run.stderr_data.starts_with("Error: creating bundle dir at " + (data / "support-bundles").string() +
                                            "/bundle_"))
        << run.stderr_data;
    EXPECT_NE(run.stderr_data.find("Not a directory (os error 20)"), std::string::npos) << run.stderr_data;
}

// A write that fails midway (here: past the file-size limit, as a full disk fails a write) ends
// the command with the file it could not write, and leaves no bundle, whole or partial.
TEST(SupportBundleCommand, FailedWriteLeavesNoBundle) {
    const TempDir home;
    const fs::path data = home.path() / "my data/tembrix";
    fs::create_directories(data / "logs");
    testing::write_text(data / "logs/wrap-launch-1.log", std::string(4096, 'x') + "\n");
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    // SIGXFSZ ignored, so the write fails with EFBIG instead of ending the process.
    options.args = {"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" support-bundle", TEMBRIX_ENGINE_BIN};
    options.extra_env = {{"HOME", home.path().string()},
                         {"XDG_DATA_HOME", (home.path() / "my data").string()},
                         {"XDG_CONFIG_HOME", (home.path() / "my config").string()}};
    const auto run = platform::run(options, std::chrono::minutes(5));
    EXPECT_EQ(run.status.code, 1) << run.stderr_data;
    EXPECT_EQ(run.stdout_data, "");
    EXPECT_TRUE(run.stderr_data.starts_with("Error: writing " + (data / "support-bundles/bundle_").string()))
        << run.stderr_data;
    EXPECT_NE(run.stderr_data.find("/recent_log.txt"), std::string::npos) << run.stderr_data;
    EXPECT_NE(run.stderr_data.find("File too large (os error 27)"), std::string::npos) << run.stderr_data;
    EXPECT_EQ(bundles_folder(data / "support-bundles"), std::vector<std::string>{}) << "no bundle, empty or partial";

    // The next export, with room, makes a whole bundle.
    EXPECT_TRUE(fs::is_regular_file(printed_path(support_bundle_in(home.path())) / "manifest.json"));
}

// A huge log and a huge configuration are read only as far as the bundle keeps them: the
// command's peak memory stays near that of a bundle of small files.
TEST(SupportBundleCommand, HugeLogAndConfigurationAreNotReadWhole) {
    const TempDir home;
    const TempDir scratch;
    const fs::path data = home.path() / "my data/tembrix";
    const fs::path config = home.path() / "my config/tembrix/config.json";
    fs::create_directories(data / "logs");
    fs::create_directories(config.parent_path());
    testing::write_text(data / "logs/wrap-launch-1.log", "small\n");
    testing::write_text(config, R"({"storage_mode": "low"})");
    const MeasuredRun small = support_bundle_measured(home.path(), scratch.path());
    ASSERT_EQ(small.exit_status, 0) << small.err;

    // Sparse files: a gigabyte of log that costs no disk, its last 150 lines real.
    const fs::path log = data / "logs/wrap-launch-2.log";
    {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
        std::ofstream out(log, std::ios::app | std::ios::binary);
        for (int i = 1; i <= 150; ++i) out << "\nline " << i;
    }
    {
        const int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{150} << 20), 0);
        ::close(fd);
    }
    const MeasuredRun huge = support_bundle_measured(home.path(), scratch.path());
    ASSERT_EQ(huge.exit_status, 0) << huge.err;
    EXPECT_LT(huge.max_rss_kib, small.max_rss_kib + 64 * 1024)
        << "peak " << huge.max_rss_kib << " KiB against " << small.max_rss_kib << " KiB for small files";

    const fs::path dir = huge.out.substr(0, huge.out.size() - 1);
    std::string expected;
    for (int i = 51; i <= 150; ++i) expected += "line " + std::to_string(i) + (i < 150 ? "\n" : "");
    EXPECT_EQ(testing::read_text(dir / "recent_log.txt"), expected);
    EXPECT_FALSE(fs::exists(dir / "config_redacted.json")) << "a configuration past the size kept is left out";
}

// A text field of 10 MB in the database is read only as far as the bundle keeps it: the command's
// peak memory stays near that of a database of short texts, and the bundle says the text was cut.
TEST(SupportBundleCommand, HugeStoredTextIsCutWithinBoundedMemory) {
    const TempDir home;
    const TempDir scratch;
    // The engine makes its own database; the test only adds a row to it.
    ASSERT_TRUE(engine_in(home.path(), "export-report").success());
    const fs::path data = printed_path(engine_in(home.path(), "print-data-dir"));
    const std::string database = (data / "tembrix.sqlite3").string();
    {
        SQLite::Database db(database, SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO action_log (timestamp_ms, app_group_key, action, reason, success, outcome_summary) "
                "VALUES (1735787045123, 'chrome', '\"RestartApp\"', 'short', 1, 'short')");
    }
    const MeasuredRun small = support_bundle_measured(home.path(), scratch.path());
    ASSERT_EQ(small.exit_status, 0) << small.err;

    std::string huge;
    huge.reserve(10u << 20);
    while (huge.size() < (10u << 20)) huge += "restart requested by the watchdog ";
    huge.resize(10u << 20);
    {
        SQLite::Database db(database, SQLite::OPEN_READWRITE);
        SQLite::Statement update(db, "UPDATE action_log SET reason = ?1");
        update.bind(1, huge);
        update.exec();
    }
    const MeasuredRun big = support_bundle_measured(home.path(), scratch.path());
    ASSERT_EQ(big.exit_status, 0) << big.err;
    EXPECT_LT(big.max_rss_kib, small.max_rss_kib + 64 * 1024)
        << "peak " << big.max_rss_kib << " KiB against " << small.max_rss_kib << " KiB for short texts";

    const fs::path dir = big.out.substr(0, big.out.size() - 1);
    const std::string context = testing::read_text(dir / "pressure_context.json");
    EXPECT_LT(context.size(), 100'000u);
    EXPECT_NE(context.find("[cut: 10485760 bytes stored, the first "), std::string::npos) << context.substr(0, 300);
    EXPECT_NE(testing::read_text(dir / "incident_digest.json").find("[cut: 10485760 bytes stored"), std::string::npos);
}

// An unknown member is ignored whatever it holds, so a configuration nested without bound still
// gives a whole bundle.
TEST(SupportBundleCommand, DeeplyNestedConfigurationStillGivesABundle) {
    const TempDir home;
    const fs::path data = printed_path(engine_in(home.path(), "print-data-dir"));
    const fs::path config = printed_path(engine_in(home.path(), "print-config-path"));
    fs::create_directories(config.parent_path());
    const std::size_t depth = 100'000;
    testing::write_text(config, "{\"storage_mode\": \"low\", \"x\": " + std::string(depth, '[') +
                                    std::string(depth, ']') + "}");
    const auto run = support_bundle_in(home.path());
    ASSERT_TRUE(run.success()) << run.status.signal.value_or(0) << " " << run.stderr_data;
    const fs::path dir = printed_path(run);
    EXPECT_EQ(dir.parent_path(), data / "support-bundles");
    const std::string redacted = testing::read_text(dir / "config_redacted.json");
    EXPECT_NE(redacted.find("\"storage_mode\": \"low\""), std::string::npos) << redacted.substr(0, 200);
    EXPECT_NE(redacted.find("[REDACTED]"), std::string::npos) << "the too-deep value is replaced whole";
    EXPECT_LT(redacted.size(), 10'000u);
    EXPECT_TRUE(fs::is_regular_file(dir / "manifest.json"));
}

// Secrets in the shapes they take in real command lines, environment dumps and URLs, seeded into
// the newest relaunch log and the configuration: none of them may reach any file of the bundle.
TEST(SupportBundleCommand, SeededSecretsReachNoBundleFile) {
    const TempDir home;
    const fs::path data = printed_path(engine_in(home.path(), "print-data-dir"));
    const fs::path config = printed_path(engine_in(home.path(), "print-config-path"));
    struct Seed {
        std::string line;
        std::vector<std::string> secrets;
    };
    const std::vector<Seed> seeds{
        {"python3 agent.py --key sk-proj-Xy7Qm2Lp9Rt4Vb8Nc3Kd6Hf1Zz", {"Xy7Qm2Lp9Rt4Vb8Nc3Kd6Hf1Zz"}},
        {"aws sts get-caller-identity AKIAIOSFODNN7EXAMPLE ASIAY34FZKBOKMUTVV7A", {"IOSFODNN7EXAMPLE", "Y34FZKBOKMUTVV7A"}},
        {"git clone https://deploy:Tr0ub4dor3@git.internal.test/repo.git", {"deploy", "Tr0ub4dor3"}},
        {"env: {'GITHUB_TOKEN': 'ghp_16C7e42F292c6912E7710c838347Ae178B4a', 'DB_PASSWORD': 'correct-horse-9'}",
         {"16C7e42F292c6912E7710c838347Ae178B4a", "correct-horse-9"}},
        {R"(payload {"api_key": "q8w7e6r5t4y3", "mode": "fast"})", {"q8w7e6r5t4y3"}},
        {"gitlab glpat-AbCdEf0123456789xyz0 slack xoxb-123456789012-AbCdEfGhIjKl",
         {"AbCdEf0123456789xyz0", "123456789012-AbCdEfGhIjKl"}},
        {"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c",
         {"eyJzdWIiOiIxMjM0NTY3ODkwIn0", "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c"}},
        {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
         "AAAAC3NzaC1lZDI1NTE5AAAAIOr4\n-----END OPENSSH PRIVATE KEY-----",
         {"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ", "AAAAC3NzaC1lZDI1NTE5AAAAIOr4"}},
        {"token from github_pat_11ABCDEFG0123456789_abcdefghijklmnop", {"11ABCDEFG0123456789_abcdefghijklmnop"}},
        {"log written to " + (data / "logs/wrap-launch-1.log").string(), {"wrap-launch-1.log"}},
    };
    std::string log;
    for (const Seed& seed : seeds) log += seed.line + "\n";
    fs::create_directories(data / "logs");
    testing::write_text(data / "logs/wrap-launch-1.log", log);
    fs::create_directories(config.parent_path());
    testing::write_text(config, R"({"storage_mode": "balanced", "note": "pushed with https://ci:hunter22@ci.test/x",
        "headers": {"X-Auth": "sk-live-abcdefghijklmnopqrstu"}})");

    const fs::path dir = printed_path(support_bundle_in(home.path()));
    ASSERT_TRUE(fs::is_regular_file(dir / "recent_log.txt"));
    // The data directory's path goes whole, spaces and all: no part after its first space stays.
    const std::string data_text = data.string();
    ASSERT_NE(data_text.find(' '), std::string::npos) << "the fixture puts a space in the data directory";
    std::vector<std::string> secrets{"hunter22", "abcdefghijklmnopqrstu", data_text.substr(data_text.find(' '))};
    for (const Seed& seed : seeds) secrets.insert(secrets.end(), seed.secrets.begin(), seed.secrets.end());
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string content = testing::read_text(entry.path());
        for (const std::string& secret : secrets) {
            EXPECT_EQ(content.find(secret), std::string::npos) << entry.path().filename() << " keeps " << secret;
        }
    }
    const std::string recent = testing::read_text(dir / "recent_log.txt");
    EXPECT_NE(recent.find("git clone https://[REDACTED]@git.internal.test/repo.git"), std::string::npos) << recent;
    EXPECT_NE(recent.find(R"("api_key": [REDACTED], "mode": "fast")"), std::string::npos)
        << "values of other keys stay: " << recent;
}

// Credentials given as a name and a value, below their key in INI and TOML, and as the password
// among a tool's arguments, written into the newest log as programs print them: no secret reaches
// any file of the bundle, while each user name, URL and key name stays in the log's tail.
TEST(SupportBundleCommand, CredentialsGivenAsPairsAndToToolsReachNoBundleFile) {
    const TempDir home;
    const fs::path data = printed_path(engine_in(home.path(), "print-data-dir"));
    struct Seed {
        std::string text;
        std::vector<std::string> secrets;
        std::vector<std::string> kept;
    };
    const std::vector<Seed> seeds{
        {R"({"name": "API_TOKEN", "value": "hunter2-k8s-json"})", {"hunter2-k8s-json"}, {R"({"name": "API_TOKEN", "value": )"}},
        {"{\n  \"name\": \"DB_PASSWORD\",\n  \"value\": \"json-multi-pw\"\n}", {"json-multi-pw"}, {"\"name\": \"DB_PASSWORD\""}},
        {"env:\n  - name: DB_PASSWORD\n    value: hunter2-yaml\n  - name: LOG_LEVEL\n    value: debug",
         {"hunter2-yaml"}, {"- name: DB_PASSWORD", "value: debug"}},
        {"{name: SMTP_SECRET, value: flow-pw-9}", {"flow-pw-9"}, {"name: SMTP_SECRET"}},
        {"<property><name>fs.s3a.secret.key</name><value>xml-elem-pw</value></property>", {"xml-elem-pw"},
         {"<name>fs.s3a.secret.key</name>"}},
        {"<key>password</key><value>xml-key-pw</value>", {"xml-key-pw"}, {"<key>password</key>"}},
        {"<property>\n  <name>javax.jdo.option.ConnectionPassword</name>\n  <value>hive-multi-pw</value>\n</property>",
         {"hive-multi-pw"}, {"javax.jdo.option.ConnectionPassword"}},
        {"<add key=\"password\"\n     value=\"xml-attr-pw\" />", {"xml-attr-pw"}, {"<add key=\"password\""}},
        {"rabbitmqctl change_password bob rabbit-pw-1", {"rabbit-pw-1"}, {"change_password bob"}},
        {"rabbitmqctl add_user carol rabbit-pw-2", {"rabbit-pw-2"}, {"add_user carol"}},
        {"credentials=dave:cred-pw-3", {"cred-pw-3"}, {"credentials=dave:"}},
        {"master_key=mk-pw-4 signing_key=sg-pw-5 encryption_key=ek-pw-6 private_key=pk-pw-7 sort_key=name primaryKey=id",
         {"mk-pw-4", "sg-pw-5", "ek-pw-6", "pk-pw-7"}, {"master_key=", "sort_key=name primaryKey=id"}},
        {"storepass=store-pw-8 keytool -list -storepass:env STORE_PW_VAR", {"store-pw-8"}, {"-storepass:env STORE_PW_VAR"}},
        {"[db]\npassword =\n    ini-below-pw\nuser = erin", {"ini-below-pw"}, {"user = erin"}},
        {"password = \"\"\"\ntoml-block-pw\n\"\"\"", {"toml-block-pw"}, {"password = \"\"\""}},
        {"tokens: {prod: flow-prod-pw, dev: 'flow dev pw'}", {"flow-prod-pw", "flow dev pw"}, {"tokens: {prod: "}},
        {"rootpw --plaintext ks-root-pw", {"ks-root-pw"}, {"rootpw --plaintext"}},
        {"oc login -u frank -p oc-pw-10 https://api.cluster.test:6443", {"oc-pw-10"}, {"-u frank", "https://api.cluster.test:6443"}},
        {"twine upload -u grace -p twine-pw-11 dist/pkg.whl", {"twine-pw-11"}, {"-u grace"}},
        {"http -a heidi:httpie-pw-12 https://api.example.test/get", {"httpie-pw-12"}, {"-a heidi:", "https://api.example.test/get"}},
        {"couchbase-cli server-list -c cb.test -u Administrator -p couch-pw-13", {"couch-pw-13"}, {"-u Administrator"}},
        {"rabbitmqadmin -u ivan -p rmqadmin-pw-14 list queues", {"rmqadmin-pw-14"}, {"-u ivan"}},
        {"racadm -r 10.0.0.5 -u root -p racadm-pw-15 getsysinfo", {"racadm-pw-15"}, {"-u root"}},
        {"psexec \\\\winhost -u judy -p psexec-pw-16 cmd", {"psexec-pw-16"}, {"-u judy"}},
        {"dotnet nuget add source https://nuget.example.test/v3/index.json -n feed -u mallory -p nuget-pw-17",
         {"nuget-pw-17"}, {"https://nuget.example.test/v3/index.json", "-u mallory"}},
        {"mysqlsh --uri niaj:mysqlsh-pw-18@db.example.test:3306", {"mysqlsh-pw-18"}, {"--uri niaj:", "@db.example.test:3306"}},
        {"sqlmap -u https://app.example.test/item --auth-cred=olivia:sqlmap-pw-19", {"sqlmap-pw-19"},
         {"https://app.example.test/item", "--auth-cred=olivia:"}},
        {"transmission-remote -n peggy:transmission-pw-20 -l", {"transmission-pw-20"}, {"-n peggy:"}},
        {"cargo login cargo-token-21", {"cargo-token-21"}, {"cargo login"}},
        {"poetry config http-basic.internal rupert poetry-pw-22", {"poetry-pw-22"}, {"http-basic.internal rupert"}},
        {"mc alias set minio https://minio.example.test ACCESSKEY1 mc-secret-23", {"mc-secret-23"},
         {"https://minio.example.test ACCESSKEY1"}},
        {"neo4j-admin dbms set-initial-password neo4j-pw-24", {"neo4j-pw-24"}, {"set-initial-password"}},
        {"echo 'sybil:chpasswd-pw-25' | chpasswd", {"chpasswd-pw-25"}, {"echo 'sybil:"}},
    };
    std::string log;
    for (const Seed& seed : seeds) log += seed.text + "\n";
    fs::create_directories(data / "logs");
    testing::write_text(data / "logs/wrap-launch-1.log", log);

    const fs::path dir = printed_path(support_bundle_in(home.path()));
    ASSERT_TRUE(fs::is_regular_file(dir / "recent_log.txt"));
    const std::string recent = testing::read_text(dir / "recent_log.txt");
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.text);
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string content = testing::read_text(entry.path());
            for (const std::string& secret : seed.secrets) {
                EXPECT_EQ(content.find(secret), std::string::npos) << entry.path().filename() << " keeps " << secret;
            }
        }
        for (const std::string& kept : seed.kept) EXPECT_NE(recent.find(kept), std::string::npos) << kept << " lost: " << recent;
    }
}

}  // namespace
}  // namespace tembrix::support_bundle
