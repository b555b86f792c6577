// Credentials that command lines and short files give in forms of their own, each masked by the
// rule of its kind: a pair whose name is a credential's path or parameter key, a tool's argument,
// a URL whose path is the secret, a value given to a program that reads a password on its standard
// input, a directive's value in lower-case words. Beside them, look-alikes that stay.
#include "reports/redaction.hpp"

#include <gtest/gtest.h>

#include "engine/reports/redaction_rows.hpp"

namespace tembrix::reports {
namespace {

using testing::expect_redacted_rows;

TEST(RedactText, CommandAndFileFormsOfEachKindAndTheirLookAlikes) {
    expect_redacted_rows({
        // A pair on a command line: a name option and a value option, a list of pairs in one word.
        {"aws ssm put-parameter --name /prod/db/password --value 'Ssm!Pw77' --type SecureString",
         "aws ssm put-parameter --name /prod/db/password --value [REDACTED] --type SecureString"},
        {"aws ssm put-parameter --value=SsmPw78 --name=/prod/db/password",
         "aws ssm put-parameter --value=[REDACTED] --name=/prod/db/password"},
        {"az keyvault secret set --vault-name kv1 --name DbPassword --value KvPw77",
         "az keyvault secret set --vault-name kv1 --name DbPassword --value [REDACTED]"},
        {"aws cloudformation deploy --parameter-overrides ParameterKey=DBPassword,ParameterValue=CfnPw77",
         "aws cloudformation deploy --parameter-overrides ParameterKey=DBPassword,ParameterValue=[REDACTED]"},
        {"--parameters 'ParameterKey=DBPassword,ParameterValue=CfnPw78,UsePreviousValue=false'",
         "--parameters 'ParameterKey=DBPassword,ParameterValue=[REDACTED],UsePreviousValue=false'"},
        {"aws ssm get-parameter --name /prod/db/host", "aws ssm get-parameter --name /prod/db/host"},
        {"aws ssm put-parameter --name /prod/db/host --value db.internal",
         "aws ssm put-parameter --name /prod/db/host --value db.internal"},
        {"--parameters ParameterKey=Region,ParameterValue=eu-west-1",
         "--parameters ParameterKey=Region,ParameterValue=eu-west-1"},
        // A name in one command names nothing in the next.
        {"aws ssm get-parameter --name /prod/db/password; mark --value done",
         "aws ssm get-parameter --name /prod/db/password; mark --value done"},
        // A pair below its name, and a block's default written on one line.
        {"- name: DB_PASSWORD\n  value: \"K8sEnvP4ss!77\"", "- name: DB_PASSWORD\n  value: [REDACTED]"},
        {"variable \"db_password\" { default = \"TfPw77\" }", "variable \"db_password\" { default = [REDACTED] }"},
        {"variable \"api_token\" { default = 12345 }", "variable \"api_token\" { default = [REDACTED] }"},
        {"variable \"region\" { default = \"eu-west-1\" }", "variable \"region\" { default = \"eu-west-1\" }"},
        // A tool's argument.
        {R"(net use \\server\share NetPw77 /user:corp\u1)", R"(net use \\server\share [REDACTED] /user:corp\u1)"},
        {R"(net use Z: \\server\share "Net Pw78" /persistent:no)", R"(net use Z: \\server\share "[REDACTED]" /persistent:no)"},
        {R"(net use \\server\share * /user:corp\u1)", R"(net use \\server\share * /user:corp\u1)"},
        {R"(net use \\server\share /delete)", R"(net use \\server\share /delete)"},
        {"$pw = ConvertTo-SecureString 'PsPw77!' -AsPlainText -Force",
         "$pw = ConvertTo-SecureString '[REDACTED]' -AsPlainText -Force"},
        {"ConvertTo-SecureString -String \"PsPw78\" -AsPlainText -Force",
         "ConvertTo-SecureString -String [REDACTED] -AsPlainText -Force"},
        // A URL's secret path, under any host.
        {"curl -X POST https://hooks.zapier.com/hooks/catch/123456/abcdef1/ -d x",
         "curl -X POST https://hooks.zapier.com/hooks/catch/[REDACTED] -d x"},
        {"https://maker.ifttt.com/trigger/door_open/with/key/dAbC123xyzKey456?value1=a",
         "https://maker.ifttt.com/trigger/door_open/with/key/[REDACTED]"},
        {"posted to https://chat.example.com/hooks/k3x9mfa1w7b2c5d8e4g6h0j2qz ok",
         "posted to https://chat.example.com/hooks/[REDACTED] ok"},
        {"https://maker.ifttt.com/trigger/door_open/json", "https://maker.ifttt.com/trigger/door_open/json"},
        {"https://git.example.com/api/v4/projects/7/hooks/12", "https://git.example.com/api/v4/projects/7/hooks/12"},
        {"https://docs.example.com/hooks/getting-started", "https://docs.example.com/hooks/getting-started"},
        // A value given to a program that reads a password on its standard input.
        {"docker login -u u1 --password-stdin <<< 'DockPw77' registry.example.com",
         "docker login -u u1 --password-stdin <<< '[REDACTED]' registry.example.com"},
        {"vncpasswd -f <<< 'VncPw77' > vnc.pass", "vncpasswd -f <<< '[REDACTED]' > vnc.pass"},
        {"(echo SmbPw77; echo SmbPw77) | smbpasswd -s -a u1", "(echo [REDACTED]; echo [REDACTED]) | smbpasswd -s -a u1"},
        {"{ echo SmbPw78; echo SmbPw78; } | smbpasswd -s -a u1",
         "{ echo [REDACTED]; echo [REDACTED]; } | smbpasswd -s -a u1"},
        {"curl --netrc-file <(echo \"machine h login u password NetrcPw77\") https://h",
         "curl --netrc-file <(echo \"machine h login u password [REDACTED]\") https://h"},
        {"cat <(echo 'machine h login u password NetrcPw78')", "cat <(echo 'machine h login u password [REDACTED]')"},
        {R"(printf '[client]\npassword=%s\n' 'MyCnfPw77')", R"(printf '[client]\npassword=[REDACTED]\n' '[REDACTED]')"},
        {R"(mysql --defaults-extra-file=<(printf 'user=%s\npassword=%s\n' bob MyCnfPw78) -e 'select 1')",
         R"(mysql --defaults-extra-file=<(printf 'user=%s\npassword=[REDACTED]\n' bob [REDACTED]) -e 'select 1')"},
        {R"(printf '\npassphrase %s' 'Two Words')", R"(printf '\npassphrase [REDACTED]' '[REDACTED]')"},
        {R"(printf 'user=%s\n' bob)", R"(printf 'user=%s\n' bob)"},
        {"docker login -u u1 registry.example.com --password-stdin < token.txt",
         "docker login -u u1 registry.example.com --password-stdin < token.txt"},
        {"(echo a; echo b) | sort", "(echo a; echo b) | sort"},
        // A ")" ends a value only where it closes a group or a substitution.
        {"(echo SmbPw79) | smbpasswd -s -a u1", "(echo [REDACTED]) | smbpasswd -s -a u1"},
        {"echo Sudo)Pw1 | sudo -S true", "echo [REDACTED] | sudo -S true"},
        // A directive's value in lower-case words.
        {"password hunter", "password [REDACTED]"},
        {"  passphrase correct horse battery staple", "  passphrase [REDACTED]"},
        {"password reset", "password reset"},
        {"password expired", "password expired"},
        {"passphrase is too short", "passphrase is too short"},
        {"password for bob", "password for bob"},
        {"passwd bob", "passwd bob"},
        {"Password OK", "Password [REDACTED]"},
    });
}

}  // namespace
}  // namespace tembrix::reports
