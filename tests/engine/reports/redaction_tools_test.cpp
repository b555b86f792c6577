// Passwords that tools take on their command lines, values that stand below their key or in a list
// under it, and keys named by a credential's short forms; beside each, the look-alike that stays.
#include "reports/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/reports/redaction_rows.hpp"

namespace tembrix::reports {
namespace {

using testing::RedactionRow;
using testing::expect_redacted_rows;

// Each tool's documented flag or place, then the same letters where they hold no password.
TEST(RedactText, PasswordsGivenToTools) {
    expect_redacted_rows({
        {"az login -u bob -p AzPw1 --tenant t", "az login -u bob -p [REDACTED] --tenant t"},
        {"az login --service-principal -u app --password=Sp1 --tenant t",
         "az login --service-principal -u app --password=[REDACTED] --tenant t"},
        {"az vm list -p 3", "az vm list -p 3"},
        {"openssl enc -aes-256-cbc -k EncPw -in a -out b", "openssl enc -aes-256-cbc -k [REDACTED] -in a -out b"},
        {"openssl aes-128-cbc -d -k 'two words' -in a", "openssl aes-128-cbc -d -k [REDACTED] -in a"},
        {"openssl enc -aes-256-cbc -kfile k.txt -in a", "openssl enc -aes-256-cbc -kfile k.txt -in a"},
        {"openssl pkeyutl -kdf HKDF -kdflen 32", "openssl pkeyutl -kdf HKDF -kdflen 32"},
        {"openssl passwd -6 -salt s4lt PwdHashMe", "openssl passwd -6 -salt s4lt [REDACTED]"},
        {"openssl passwd -6 -stdin", "openssl passwd -6 -stdin"},
        {"nmcli dev wifi connect HomeNet password WifiPw1", "nmcli dev wifi connect HomeNet password [REDACTED]"},
        {"nmcli con modify HomeNet wifi-sec.psk 'Wi Fi Pw' 802-11-wireless-security.psk Psk2",
         "nmcli con modify HomeNet wifi-sec.psk [REDACTED] 802-11-wireless-security.psk [REDACTED]"},
        {"nmcli con modify Vpn 802-1x.password EapPw", "nmcli con modify Vpn 802-1x.password [REDACTED]"},
        {"nmcli --ask dev wifi connect HomeNet", "nmcli --ask dev wifi connect HomeNet"},
        {"wpa_passphrase HomeNet WpaPw123", "wpa_passphrase HomeNet [REDACTED]"},
        {"wpa_passphrase HomeNet", "wpa_passphrase HomeNet"},
        {"wpa_cli set_network 0 psk '\"WpaPw123\"'", "wpa_cli set_network 0 psk [REDACTED]"},
        {"x11vnc -display :0 -passwd VncPw -forever", "x11vnc -display :0 -passwd [REDACTED] -forever"},
        {"x11vnc -storepasswd VncPw2 ~/.vnc/passwd", "x11vnc -storepasswd [REDACTED] [REDACTED_LOCAL_PATH]"},
        {"x11vnc -rfbauth ~/.vnc/passwd -passwdfile rm:f", "x11vnc -rfbauth [REDACTED_LOCAL_PATH] -passwdfile rm:f"},
        {"sshpass -p 'my pw' ssh host", "sshpass -p [REDACTED] ssh host"},
        {"sshpass -f pwfile ssh host", "sshpass -f pwfile ssh host"},
        {"rclone obscure RcPw1", "rclone obscure [REDACTED]"},
        {"rclone config create box sftp host h user bob pass RcPw2",
         "rclone config create box sftp host h user bob pass [REDACTED]"},
        {"rclone copy --sftp-pass RcPw3 a b:", "rclone copy --sftp-pass [REDACTED] a b:"},
        {"rclone copy --progress a b:", "rclone copy --progress a b:"},
        {"mongosh -u bob -p MongoPw mongodb://h/db", "mongosh -u bob -p [REDACTED] mongodb://h/db"},
        {"mongosh --username bob --password MongoPw2", "mongosh --username bob --password [REDACTED]"},
        {"mongodump -u bob -pGlued --db x", "mongodump -u bob -p[REDACTED] --db x"},
        {"mongosh -u bob -p", "mongosh -u bob -p"},
        {"mongosh --port 27018", "mongosh --port 27018"},
        // Oracle's logon: the password between the user's "/" and the connection's "@".
        {"sqlplus scott/tiger@orcl", "sqlplus scott/[REDACTED]@orcl"},
        {"sqlplus -s -L scott/t1ger@//db:1521/svc @run.sql", "sqlplus -s -L scott/[REDACTED]@//db:1521/svc @run.sql"},
        {"bash -c 'sqlplus -M \"HTML ON\" scott/t1ger@db'", "bash -c 'sqlplus -M \"HTML ON\" scott/[REDACTED]@db'"},
        {"expdp system/Manager1 directory=d dumpfile=x.dmp", "expdp system/[REDACTED] directory=d dumpfile=x.dmp"},
        {"rman target sys/RmanPw@prod", "rman target sys/[REDACTED]@prod"},
        {"sqlplus / as sysdba", "sqlplus / as sysdba"},
        {"sqlplus scott@orcl", "sqlplus scott@orcl"},
        {"sqlplus /nolog", "sqlplus /nolog"},
        {"isql -v mydsn bob IsqlPw", "isql -v mydsn bob [REDACTED]"},
        {"isql -v mydsn", "isql -v mydsn"},
        // More tools of a desktop and a server.
        {"ssh-keygen -t ed25519 -N 'new phrase' -f k", "ssh-keygen -t ed25519 -N [REDACTED] -f k"},
        {"ssh-keygen -p -P OldPhrase -N NewPhrase -f k", "ssh-keygen -p -P [REDACTED] -N [REDACTED] -f k"},
        {"ssh-keygen -l -f k.pub", "ssh-keygen -l -f k.pub"},
        {"useradd -m -p '$6$salt$hash' bob", "useradd -m -p [REDACTED] bob"},
        {"podman login -u bob -p PodPw quay.io", "podman login -u bob -p [REDACTED] quay.io"},
        {"podman run -p 8080:80 img", "podman run -p 8080:80 img"},
        {"plink -ssh -pw PlinkPw bob@host", "plink -ssh -pw [REDACTED] bob@host"},
        {"xfreerdp /u:bob /p:RdpPw /v:host", "xfreerdp /u:bob /p:[REDACTED] /v:host"},
        {"rdesktop -u bob -p RdPw host", "rdesktop -u bob -p [REDACTED] host"},
        {"pdftotext -upw UserPw -opw OwnerPw a.pdf", "pdftotext -upw [REDACTED] -opw [REDACTED] a.pdf"},
        {"unrar x -pRarPw a.rar && unrar x -p- b.rar", "unrar x -p[REDACTED] a.rar && unrar x -p[REDACTED] b.rar"},
        {"mysqladmin -u root -pOld password NewPw", "mysqladmin -u root -p[REDACTED] password [REDACTED]"},
        {"rpcclient -U 'bob%RpcPw' srv", "rpcclient -U 'bob%[REDACTED]' srv"},
        {"cqlsh -u cassandra -p CqlPw h", "cqlsh -u cassandra -p [REDACTED] h"},
        {"kadmin -p admin/admin -w KadPw", "kadmin -p admin/admin -w [REDACTED]"},
        {"jarsigner -storepass StorePw app.jar alias", "jarsigner -storepass [REDACTED] app.jar alias"},
    });
}

// Keys named by a short form of a credential's name, as whole words split at "_", "-", "." and
// changes of case; the same letters inside a word, a column's type after a name, a program's
// message after its name and counts after a key word stay.
TEST(RedactText, KeysNamedByShortFormsAndTheirLookAlikes) {
    expect_redacted_rows({
        {"ansible_become_pass=BecomePw", "ansible_become_pass=[REDACTED]"},
        {R"({"user": "bob", "pass": "JsonPw"})", R"({"user": "bob", "pass": [REDACTED]})"},
        {"dbPwd=CamelPw DBPwd=CapsPw", "dbPwd=[REDACTED] DBPwd=[REDACTED]"},
        {"ssh.passphrase: two words", "ssh.passphrase: [REDACTED]"},
        {"sshPassPhrase=x wifi.psk=WifiPw psk=\"WpaPw\"", "sshPassPhrase=[REDACTED] wifi.psk=[REDACTED] psk=[REDACTED]"},
        {"bypass=1 compass: north passthrough=true passes=3", "bypass=1 compass: north passthrough=true passes=3"},
        {"password_hash TEXT NOT NULL", "password_hash TEXT NOT NULL"},
        {"passwd: all authentication tokens updated successfully.",
         "passwd: all authentication tokens updated successfully."},
        {"2024-05-01 host passwd[812]: passwd: password updated successfully",
         "2024-05-01 host passwd[812]: passwd: password updated successfully"},
        {"passwd: hunter2", "passwd: [REDACTED]"},
        {"passwd=correct horse battery", "passwd=[REDACTED]"},
        {"wpa_passphrase: usage", "wpa_passphrase: [REDACTED]"},
        {"passwords checked: 12", "passwords checked: 12"},
        {"pass 3 took 120 ms", "pass 3 took 120 ms"},
        {"pass: 12 fail: 0 skip: 1", "pass: 12 fail: 0 skip: 1"},
        {"pass=3.5s", "pass=3.5s"},
        {"pass: 1234abc", "pass: [REDACTED]"},
        {"rsync --pass 1234 a b", "rsync --pass [REDACTED] a b"},
        {"password: 1234", "password: [REDACTED]"},
    });
}

// Values under a credential's key in a list on its line, or on the lines below it: each element
// or item goes, with its quotes; keys and structure stay.
TEST(RedactText, ListsAndValuesBelowTheirKey) {
    const std::vector<RedactionRow> rows{
        {"passwords: [a, 'b c', \"d\"] mode: x", "passwords: [[REDACTED], [REDACTED], [REDACTED]] mode: x"},
        {R"({"passwords": ["a", "b"], "modes": ["x", "y"]})", R"({"passwords": [[REDACTED], [REDACTED]], "modes": ["x", "y"]})"},
        {"passwords: []", "passwords: []"},
        {"secrets: [{name: a, password: b}]", "secrets: [{name: a, password: [REDACTED]}]"},
        {"password:\n    hunter2\nmode: fast", "password:\n    [REDACTED]\nmode: fast"},
        {"db:\n  password:\n    two\n    lines\n  user: bob", "db:\n  password:\n    [REDACTED]\n  user: bob"},
        {"password:\nmode: fast", "password:\nmode: fast"},
        {"password:\n  user: bob", "password:\n  user: bob"},
        {"passwords:\n  - alpha1\n  - 'beta 2'\nmode: x", "passwords:\n  - [REDACTED]\n  - [REDACTED]\nmode: x"},
        {"passwords:\n- alpha1\n- beta2\nmode: x", "passwords:\n- [REDACTED]\n- [REDACTED]\nmode: x"},
        {"secrets:\n  - name: x\n    value: y", "secrets:\n  - name: x\n    value: y"},
        {"modes:\n  - fast\n  - slow", "modes:\n  - fast\n  - slow"},
        {"\"passwords\": [\n    \"a\",\n    \"b\"\n  ],\n\"mode\": 1",
         "\"passwords\": [\n    [REDACTED],\n    [REDACTED]\n  ],\n\"mode\": 1"},
        {"<password>\n   secret\n</password>", "<password>\n   [REDACTED]\n</password>"},
        {"<config>\n  <db:password type=\"plain\">\n    two words\n  </db:password>\n  <user>bob</user>",
         "<config>\n  <db:password type=\"plain\">\n    [REDACTED]\n  </db:password>\n  <user>bob</user>"},
        {"<password>\n  <value>x</value>\n</password>", "<password>\n  <value>x</value>\n</password>"},
        {"<passwords/>\n  text", "<passwords/>\n  text"},
        // Prose that ends in a key word opens no value below it.
        {"Enter password:\n    at main.c:12", "Enter password:\n    at main.c:12"},
    };
    expect_redacted_rows(rows);
    // Behind a log prefix on every line, and through the pass that a log's tail goes through
    // whole before it is cut into lines.
    for (const RedactionRow& row : rows) {
        if (row.input.find('\n') == std::string::npos) continue;
        SCOPED_TRACE(row.input);
        EXPECT_EQ(redact_text(testing::behind_prefix(row.input), {}), testing::behind_prefix(row.expected));
        EXPECT_EQ(redact_block_scalars(row.input), row.expected);
    }
}

// A JSON document's credential member loses its whole list; elsewhere a list's strings are judged
// one by one.
TEST(RedactJson, CredentialListsGoWhole) {
    json::Sorted value = json::Sorted::parse(R"({"passwords": ["a", "b"], "pass": 3, "bypass": ["x"]})");
    redact_bundle_value(value);
    EXPECT_EQ(value, json::Sorted::parse(R"({"passwords": "[REDACTED]", "pass": "[REDACTED]", "bypass": ["x"]})"));
}

}  // namespace
}  // namespace tembrix::reports
