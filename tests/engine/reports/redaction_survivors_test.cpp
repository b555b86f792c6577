// Credentials of kinds the text rules know, in shapes seen reaching a bundle: a pair escaped inside
// a string, a pair whose name is a path or a parameter's key, an infrastructure variable's default
// below its name, a webhook whose path is the secret, a tool's argument, a value piped into a tool
// that reads a password on its standard input; beside them, look-alikes that stay.
#include "reports/redaction.hpp"

#include <gtest/gtest.h>

#include "engine/reports/redaction_rows.hpp"

namespace tembrix::reports {
namespace {

using testing::expect_redacted_rows;

TEST(RedactText, SurvivorsOfEachKindAndTheirLookAlikes) {
    expect_redacted_rows({
        // A pair's value.
        {R"(msg="{\"name\":\"DB_PASSWORD\",\"value\":\"hunter2\"}")",
         R"(msg="{\"name\":\"DB_PASSWORD\",\"value\":\"[REDACTED]\"}")"},
        {R"({"Name": "/prod/db/password", "Type": "SecureString", "Value": "Pr0dPw"})",
         R"({"Name": "/prod/db/password", "Type": "SecureString", "Value": [REDACTED]})"},
        {R"({"ParameterKey": "DbPassword", "ParameterValue": "CfnPw1"})",
         R"({"ParameterKey": "DbPassword", "ParameterValue": [REDACTED]})"},
        {"variable \"db_password\" {\n  type    = string\n  default = \"TfPw1\"\n}",
         "variable \"db_password\" {\n  type    = string\n  default = [REDACTED]\n}"},
        {"variable \"region\" {\n  default = \"eu-west-1\"\n}", "variable \"region\" {\n  default = \"eu-west-1\"\n}"},
        {R"(msg="{\"name\":\"MODE\",\"value\":\"fast\"}")", R"(msg="{\"name\":\"MODE\",\"value\":\"fast\"}")"},
        {R"({"Name": "/prod/db/host", "Value": "db.internal"})", R"({"Name": "/prod/db/host", "Value": "db.internal"})"},
        {R"({"ParameterKey": "Region", "ParameterValue": "eu-west-1"})",
         R"({"ParameterKey": "Region", "ParameterValue": "eu-west-1"})"},
        // A name's value goes with a value member of its own stem only.
        {R"({"ParamName": "api_token", "OwnerValue": "ops", "ParamValue": "Pv1"})",
         R"({"ParamName": "api_token", "OwnerValue": "ops", "ParamValue": [REDACTED]})"},
        {"variable \"api_token\" {\n  validation {\n    condition = true\n  }\n  default = 12345\n}",
         "variable \"api_token\" {\n  validation {\n    condition = true\n  }\n  default = [REDACTED]\n}"},
        {"passphrase MyPassPhrase1", "passphrase [REDACTED]"},
        {"  psk \"two words\"", "  psk [REDACTED]"},
        {"password reset", "password reset"},
        // A quote that never closes runs to the end of the text.
        {"variable \"db_password\" {\n  default = \"never closed\n}\nnext", "variable \"db_password\" {\n  default = [REDACTED]"},
        {"passphrase \"never closed\nnext line", "passphrase [REDACTED]"},
        {"token: \"never closed\nnext line", "token: [REDACTED]"},
        // A URL's secret path.
        {"post https://hooks.slack.com/services/T0123ABC/B0456DEF/abcdEFGHijkl now",
         "post https://hooks.slack.com/services/[REDACTED] now"},
        {"https://outlook.office.com/webhook/1a2b-3c/IncomingWebhook/9f8e7d6c5b4a39281706/4d3c-2b1a done",
         "https://outlook.office.com/webhook/[REDACTED] done"},
        {"https://contoso.webhook.office.com/webhookb2/1a2b@3c4d/IncomingWebhook/0f1e2d3c/5e6f",
         "https://contoso.webhook.office.com/webhookb2/[REDACTED]"},
        {"see https://hooks.example.com/docs", "see https://hooks.example.com/docs"},
        {"https://outlook.office.com/mail/inbox", "https://outlook.office.com/mail/inbox"},
        // A tool's argument.
        {"net user alice WinPw1 /add", "net user alice [REDACTED] /add"},
        {"net user alice /delete", "net user alice /delete"},
        {"evil-winrm -i 10.0.0.5 -u admin -p WinRmPw1", "evil-winrm -i 10.0.0.5 -u admin -p [REDACTED]"},
        {"evil-winrm -i host -u admin --password 'Win Rm'", "evil-winrm -i host -u admin --password [REDACTED]"},
        {"ldappasswd -x -D cn=admin -W -s NewLdapPw uid=bob", "ldappasswd -x -D cn=admin -W -s [REDACTED] uid=bob"},
        {"ldappasswd -a OldLdapPw -S uid=bob", "ldappasswd -a [REDACTED] -S uid=bob"},
        {"openvpn --auth-user-pass <(echo -e \"bob\\nVpnPw1\")", "openvpn --auth-user-pass <(echo -e \"bob\\n[REDACTED]\")"},
        {"mysql --password-file=<(echo FilePw1) db", "mysql --password-file=<(echo [REDACTED]) db"},
        {"diff <(echo -e \"a\\nb\") f", "diff <(echo -e \"a\\nb\") f"},
        // A value piped into a tool that reads a password on standard input.
        {"echo SudoPw1 | sudo -S apt update", "echo [REDACTED] | sudo -S apt update"},
        {"echo -n 'Luks Pw' | cryptsetup open /dev/sdb1 vault", "echo -n '[REDACTED]' | cryptsetup open /dev/sdb1 vault"},
        {"sudo -S apt update <<< SudoPw2", "sudo -S apt update <<< [REDACTED]"},
        {"echo 'bob:ChPw' | sudo chpasswd", "echo 'bob:[REDACTED]' | sudo chpasswd"},
        {"sudo -S -v", "sudo -S -v"},
        {"echo ready | sudo tee /etc/flag", "echo ready | sudo tee /etc/flag"},
    });
    // The same pairs as JSON documents hold them, under both rules for values.
    testing::expect_json_redacted(
        json::Sorted::parse(R"([{"Name": "/prod/db/password", "Type": "SecureString", "Value": "Pr0dPw"},
                                {"ParameterKey": "DbPassword", "ParameterValue": "CfnPw1", "OwnerValue": "ops"},
                                {"ParameterKey": "Region", "ParameterValue": "eu-west-1"}])"),
        json::Sorted::parse(R"([{"Name": "/prod/db/password", "Type": "SecureString", "Value": "[REDACTED]"},
                                {"ParameterKey": "DbPassword", "ParameterValue": "[REDACTED]", "OwnerValue": "ops"},
                                {"ParameterKey": "Region", "ParameterValue": "eu-west-1"}])"));
}

}  // namespace
}  // namespace tembrix::reports
