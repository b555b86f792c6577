// Values that a name beside them marks as a credential's (a container's environment, Hadoop's
// properties, .NET's settings), values below keys in INI and TOML, and the password among a
// tool's arguments, with the user, the URL and the key names around them kept.
#include "reports/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/reports/redaction_rows.hpp"

namespace tembrix::reports {
namespace {

using testing::RedactionRow;
using testing::behind_prefix;
using testing::expect_json_redacted;
using testing::expect_redacted_rows;

TEST(RedactText, ValueBesideANameThatNamesACredential) {
    const std::vector<RedactionRow> rows{
        // Objects, in either order; the name member stays.
        {R"({"name": "API_TOKEN", "value": "hunter2-k8s-json"})", R"({"name": "API_TOKEN", "value": [REDACTED]})"},
        {R"([{"value": "v1", "name": "DB_PASSWORD"}, {"name": "MODE", "value": "fast"}])",
         R"([{"value": [REDACTED], "name": "DB_PASSWORD"}, {"name": "MODE", "value": "fast"}])"},
        {"{name: SMTP_SECRET, value: flow pw}", "{name: SMTP_SECRET, value: [REDACTED]}"},
        {R"({"Key": "ApiKey", "Value": "k1"})", R"({"Key": "ApiKey", "Value": [REDACTED]})"},
        // A value given by reference, a name that is prose and other names keep their values.
        {R"({"name": "API_TOKEN", "valueFrom": {"configMapKeyRef": {"name": "app", "key": "mode"}}})",
         R"({"name": "API_TOKEN", "valueFrom": {"configMapKeyRef": {"name": "app", "key": "mode"}}})"},
        {R"({"name": "Reset the password", "value": "done"})", R"({"name": "Reset the password", "value": "done"})"},
        {R"({"name": "sort_key", "value": "name"})", R"({"name": "sort_key", "value": "name"})"},
        // Over several lines.
        {"{\n  \"name\": \"DB_PASSWORD\",\n  \"value\": \"json-multi\"\n}",
         "{\n  \"name\": \"DB_PASSWORD\",\n  \"value\": [REDACTED]\n}"},
        // YAML list items and mappings: the "value:" entry below the name, as deep as it.
        {"env:\n  - name: DB_PASSWORD\n    value: hunter2\n  - name: MODE\n    value: fast",
         "env:\n  - name: DB_PASSWORD\n    value: [REDACTED]\n  - name: MODE\n    value: fast"},
        {"env:\n- name: API_TOKEN\n  image: x\n  value: 'two words'", "env:\n- name: API_TOKEN\n  image: x\n  value: [REDACTED]"},
        {"secret:\n  key: password\n  value: s3cret\nmode: fast", "secret:\n  key: password\n  value: [REDACTED]\nmode: fast"},
        {"- name: TLS_PRIVATE_KEY\n  value: |\n    line one\n    line two\n- name: MODE",
         "- name: TLS_PRIVATE_KEY\n  value: |\n    [REDACTED]\n- name: MODE"},
        {"- name: DB_PASSWORD\n  valueFrom:\n    secretKeyRef:\n      name: db\n      key: password",
         "- name: DB_PASSWORD\n  valueFrom:\n    secretKeyRef:\n      name: db\n      key: password"},
        {"- name: DB_PASSWORD\n- value: next item", "- name: DB_PASSWORD\n- value: next item"},
        {"- name: Set the database password\n  value: x", "- name: Set the database password\n  value: x"},
        // Markup: <value> after a <name> or <key>, and a value attribute on a later line of its tag.
        {"<property><name>fs.s3a.secret.key</name><value>xml-pw</value></property>",
         "<property><name>fs.s3a.secret.key</name><value>[REDACTED]</value></property>"},
        {"<dict><key>password</key> <value>two words</value></dict>", "<dict><key>password</key> <value>[REDACTED]</value></dict>"},
        {"<property>\n  <name>javax.jdo.option.ConnectionPassword</name>\n  <value>hive</value>\n</property>",
         "<property>\n  <name>javax.jdo.option.ConnectionPassword</name>\n  <value>[REDACTED]</value>\n</property>"},
        {"<add key=\"password\"\n     value=\"xml-attr\" />", "<add key=\"password\"\n     value=\"[REDACTED]\" />"},
        {"<property><name>dfs.replication</name><value>3</value></property>",
         "<property><name>dfs.replication</name><value>3</value></property>"},
        {"<add key=\"Mode\"\n     value=\"fast\" />", "<add key=\"Mode\"\n     value=\"fast\" />"},
    };
    expect_redacted_rows(rows);
    // Behind a log prefix on every line, and through the pass that a log's tail goes through whole
    // before it is cut into lines.
    for (const RedactionRow& row : rows) {
        if (row.input.find('\n') == std::string::npos) continue;
        SCOPED_TRACE(row.input);
        EXPECT_EQ(redact_text(behind_prefix(row.input), {}), behind_prefix(row.expected));
        EXPECT_EQ(redact_block_scalars(row.input), row.expected);
    }
}

// A quoted key followed by a comma takes the next quoted word as its value only when that word is
// no member's name.
TEST(RedactText, ListedValueIsNoMembersName) {
    expect_redacted_rows({
        {R"(["API_TOKEN", "tok1"])", R"(["API_TOKEN", "[REDACTED]"])"},
        {R"({"name": "API_TOKEN", "other": 1})", R"({"name": "API_TOKEN", "other": 1})"},
    });
}

TEST(RedactText, ValuesBelowTheirKeyInIniAndToml) {
    const std::vector<RedactionRow> rows{
        {"[db]\npassword =\n    ini-below\nuser = bob", "[db]\npassword =\n    [REDACTED]\nuser = bob"},
        {"password =\nuser = bob", "password =\nuser = bob"},
        {"password = \"\"\"\ntoml line one\ntoml line two\n\"\"\"\nuser = \"bob\"",
         "password = \"\"\"\n[REDACTED]\n\"\"\"\nuser = \"bob\""},
        {"token = '''two\nlines'''\nmode = 1", "token = '''[REDACTED]'''\nmode = 1"},
        {"notes = \"\"\"\nfree text\n\"\"\"", "notes = \"\"\"\nfree text\n\"\"\""},
    };
    expect_redacted_rows(rows);
    for (const RedactionRow& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(redact_block_scalars(row.input), row.expected);
    }
    expect_redacted_rows({
        {"password = \"\"\"one line\"\"\" user = bob", "password = [REDACTED] user = bob"},
    });
}

// Keys that name a secret by a word before "key", credentials given as "user:password", key store
// passwords and mappings under a credential's key.
TEST(RedactText, MoreKeysThatNameCredentials) {
    expect_redacted_rows({
        {"master_key=mk1 signing_key=sk1 encryption_key=ek1 private_key=pk1",
         "master_key=[REDACTED] signing_key=[REDACTED] encryption_key=[REDACTED] private_key=[REDACTED]"},
        {"signingKey: a MasterKey: b", "signingKey: [REDACTED] MasterKey: [REDACTED]"},
        {"sort_key=name primaryKey=id keymaster=x masterkeys_count=2", "sort_key=name primaryKey=id keymaster=x masterkeys_count=2"},
        {"credentials=bob:cred-pw user=ann", "credentials=bob:[REDACTED] user=ann"},
        {"--credentials 'bob:two words' aws_credentials: profile", "--credentials 'bob:[REDACTED]' aws_credentials: profile"},
        {"storepass=store-pw keypass: key-pw", "storepass=[REDACTED] keypass: [REDACTED]"},
        {"keytool -list -storepass:env STORE_PW -keypass:file pw.txt",
         "keytool -list -storepass:env STORE_PW -keypass:file pw.txt"},
        {"tokens: {prod: p1, dev: 'two words'} mode: x", "tokens: {prod: [REDACTED], dev: [REDACTED]} mode: x"},
        {R"("secrets": {"a": "s1", "b": {"c": "d"}})", R"("secrets": {"a": [REDACTED], "b": {"c": "d"}})"},
        {"tokens: {}", "tokens: {}"},
    });
}

TEST(RedactText, PasswordOfEachToolAndNotItsUser) {
    expect_redacted_rows({
        {"rabbitmqctl change_password bob rabbit-pw", "rabbitmqctl change_password bob [REDACTED]"},
        {"rabbitmqctl -n rabbit@host add_user bob rabbit-pw2", "rabbitmqctl -n rabbit@host add_user bob [REDACTED]"},
        {"rabbitmqctl add_user bob", "rabbitmqctl add_user bob"},
        {"change_password hunter2", "change_password [REDACTED]"},
        {"rootpw --plaintext ks-pw", "rootpw --plaintext [REDACTED]"},
        {"rootpw --lock", "rootpw --lock"},
        {"oc login -u bob -p oc-pw https://api.test:6443", "oc login -u bob -p [REDACTED] https://api.test:6443"},
        {"twine upload -u bob -p twine-pw dist/x.whl", "twine upload -u bob -p [REDACTED] dist/x.whl"},
        {"http -a bob:http-pw https://api.test/get", "http -a bob:[REDACTED] https://api.test/get"},
        {"http -a bob https://api.test/get", "http -a bob https://api.test/get"},
        {"couchbase-cli bucket-list -c h -u Administrator -p cb-pw", "couchbase-cli bucket-list -c h -u Administrator -p [REDACTED]"},
        {"rabbitmqadmin -u bob -p rmq-pw list queues", "rabbitmqadmin -u bob -p [REDACTED] list queues"},
        {"racadm -r 10.0.0.5 -u root -p rac-pw getsysinfo", "racadm -r 10.0.0.5 -u root -p [REDACTED] getsysinfo"},
        {"psexec \\\\host -u bob -p ps-pw cmd", "psexec \\\\host -u bob -p [REDACTED] cmd"},
        {"dotnet nuget add source https://feed.test/index.json -n f -u bob -p nu-pw --store-password-in-clear-text",
         "dotnet nuget add source https://feed.test/index.json -n f -u bob -p [REDACTED] --store-password-in-clear-text"},
        {"dotnet run -p app.csproj", "dotnet run -p app.csproj"},
        {"mysqlsh --uri bob:sh-pw@db.test:3306", "mysqlsh --uri bob:[REDACTED]@db.test:3306"},
        {"mysqlsh --uri=bob@db.test:3306 --uri db.test:3306", "mysqlsh --uri=bob@db.test:3306 --uri db.test:3306"},
        {"sqlmap -u https://app.test/?id=1 --auth-cred=bob:map-pw", "sqlmap -u https://app.test/?id=1 --auth-cred=bob:[REDACTED]"},
        {"transmission-remote -n bob:tr-pw -l", "transmission-remote -n bob:[REDACTED] -l"},
        {"cargo login --registry internal cargo-tok", "cargo login --registry internal [REDACTED]"},
        {"cargo build --release", "cargo build --release"},
        {"poetry config http-basic.internal bob poetry-pw", "poetry config http-basic.internal bob [REDACTED]"},
        {"poetry config virtualenvs.in-project true", "poetry config virtualenvs.in-project true"},
        {"mc alias set minio https://minio.test ACCESSKEY1 mc-secret", "mc alias set minio https://minio.test ACCESSKEY1 [REDACTED]"},
        {"mc alias set minio https://minio.test", "mc alias set minio https://minio.test"},
        {"neo4j-admin dbms set-initial-password neo-pw", "neo4j-admin dbms set-initial-password [REDACTED]"},
        {"neo4j-admin set-initial-password neo-pw2 --require-password-change",
         "neo4j-admin set-initial-password [REDACTED] --require-password-change"},
        {"echo 'bob:ch-pw' | chpasswd", "echo 'bob:[REDACTED]' | chpasswd"},
        {"printf 'bob:p1\\nann:p2\\n' | sudo chpasswd", "printf 'bob:[REDACTED]\\nann:[REDACTED]\\n' | sudo chpasswd"},
        {"sh -c \"echo bob:ch-pw2 | chpasswd\"", "sh -c \"echo bob:[REDACTED] | chpasswd\""},
        {"chpasswd <<< 'bob:ch-pw3'", "chpasswd <<< 'bob:[REDACTED]'"},
        {"echo 'a:b' | sort; chpasswd < users.txt", "echo 'a:b' | sort; chpasswd < users.txt"},
    });
}

// Configuration and stored JSON: the value member of an object whose name member names a
// credential, under both value rules.
TEST(RedactJson, ValueBesideANameThatNamesACredential) {
    const json::Sorted input = json::Sorted::parse(R"({
        "env": [{"name": "API_TOKEN", "value": "tok"}, {"name": "MODE", "value": "fast"},
                {"key": "Reset the password", "value": "done"}]
    })");
    const json::Sorted expected = json::Sorted::parse(R"({
        "env": [{"name": "API_TOKEN", "value": "[REDACTED]"}, {"name": "MODE", "value": "fast"},
                {"key": "Reset the password", "value": "done"}]
    })");
    expect_json_redacted(input, expected);
}

}  // namespace
}  // namespace tembrix::reports
