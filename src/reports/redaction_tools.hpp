// The table of programs that take a password on their command line: after which flag, or at which
// argument. Each row follows the program's own manual. Internal to the redaction module.
#pragma once

#include <array>
#include <string_view>

namespace tembrix::reports::detail {

// How a flag takes its value.
enum class Takes {
    Glued,          // only glued to the flag ("-pX"): a bare flag asks for the password
    GluedOrSpaced,  // glued, or as the next argument ("-p X")
    Spaced,         // only as the next argument: the flag is a word of its own ("-passwd X"),
                    // and the same letters with more after them are another flag ("-passwdfile")
};

// A flag whose value is a password on the line of a program that takes it so. Elsewhere the same
// flag is a port, a path flag or a patch ("mkdir -p", "docker run -p 8080:80", "mosquitto_pub
// -p 1883"), so a rule holds only from its program's word on (from its subcommand's, when it names
// one) to the end of that program's command.
struct SecretFlag {
    std::u32string_view program;     // the program's name, without its folder
    std::u32string_view subcommand;  // a word that must follow the program first, or empty
    std::u32string_view flag;        // a short or a long option, or a word ("password")
    Takes takes;
    std::u32string_view source = {};  // the value names where the password comes from, and only
                                      // this source ("pass:") gives the password itself after it
    char32_t after = 0;               // the password follows this character of the value
                                      // ("user%password"); a value without it holds none
    char32_t until = 0;               // and ends at the last of this one ("user:password@host");
                                      // a value without it holds none
};

inline constexpr auto kSecretFlags = std::to_array<SecretFlag>({
    // MySQL and MariaDB clients take it glued only: a bare -p asks for it.
    {U"mysql", {}, U"-p", Takes::Glued},          {U"mysqldump", {}, U"-p", Takes::Glued},
    {U"mysqladmin", {}, U"-p", Takes::Glued},     {U"mysqlimport", {}, U"-p", Takes::Glued},
    {U"mysqlcheck", {}, U"-p", Takes::Glued},     {U"mysqlshow", {}, U"-p", Takes::Glued},
    {U"mysqlpump", {}, U"-p", Takes::Glued},      {U"mysqlbinlog", {}, U"-p", Takes::Glued},
    {U"mariadb", {}, U"-p", Takes::Glued},        {U"mariadb-dump", {}, U"-p", Takes::Glued},
    {U"mariadb-admin", {}, U"-p", Takes::Glued},  {U"mariadb-import", {}, U"-p", Takes::Glued},
    {U"mariadb-check", {}, U"-p", Takes::Glued},  {U"mariadb-show", {}, U"-p", Takes::Glued},
    // mysqladmin's command "password new_password" sets a new one.
    {U"mysqladmin", {}, U"password", Takes::Spaced}, {U"mariadb-admin", {}, U"password", Takes::Spaced},
    {U"sshpass", {}, U"-p", Takes::GluedOrSpaced},
    // Container registries' logins share docker's flag.
    {U"docker", U"login", U"-p", Takes::GluedOrSpaced}, {U"podman", U"login", U"-p", Takes::GluedOrSpaced},
    {U"buildah", U"login", U"-p", Takes::GluedOrSpaced}, {U"skopeo", U"login", U"-p", Takes::GluedOrSpaced},
    {U"mosquitto_pub", {}, U"-P", Takes::GluedOrSpaced}, {U"mosquitto_sub", {}, U"-P", Takes::GluedOrSpaced},
    {U"mosquitto_rr", {}, U"-P", Takes::GluedOrSpaced},
    // DigitalOcean's access token; curl's "user:password".
    {U"doctl", {}, U"-t", Takes::GluedOrSpaced},     {U"curl", {}, U"-u", Takes::GluedOrSpaced},
    {U"curl", {}, U"--user", Takes::GluedOrSpaced},  {U"curl", {}, U"--proxy-user", Takes::GluedOrSpaced},
    {U"curl", {}, U"-U", Takes::GluedOrSpaced},
    {U"redis-cli", {}, U"-a", Takes::GluedOrSpaced}, {U"zip", {}, U"-P", Takes::GluedOrSpaced},
    {U"unzip", {}, U"-P", Takes::GluedOrSpaced},
    // SQL Server's clients.
    {U"sqlcmd", {}, U"-P", Takes::GluedOrSpaced},    {U"bcp", {}, U"-P", Takes::GluedOrSpaced},
    // OpenLDAP's clients share their bind password's flag.
    {U"ldapsearch", {}, U"-w", Takes::GluedOrSpaced},  {U"ldapmodify", {}, U"-w", Takes::GluedOrSpaced},
    {U"ldapadd", {}, U"-w", Takes::GluedOrSpaced},     {U"ldapdelete", {}, U"-w", Takes::GluedOrSpaced},
    {U"ldapcompare", {}, U"-w", Takes::GluedOrSpaced}, {U"ldapmodrdn", {}, U"-w", Takes::GluedOrSpaced},
    {U"ldapwhoami", {}, U"-w", Takes::GluedOrSpaced},  {U"ldappasswd", {}, U"-w", Takes::GluedOrSpaced},
    {U"ldapexop", {}, U"-w", Takes::GluedOrSpaced},
    // ldappasswd's old and new passwords besides its bind password.
    {U"ldappasswd", {}, U"-a", Takes::GluedOrSpaced},  {U"ldappasswd", {}, U"-s", Takes::GluedOrSpaced},
    // OpenSSL reads a password from a source: env:VAR and file:PATH name one, pass:X is one. enc's
    // older -k takes the password itself (-kfile a file); cipher names stand for enc as commands.
    {U"openssl", {}, U"-pass", Takes::GluedOrSpaced, U"pass:"},
    {U"openssl", {}, U"-passin", Takes::GluedOrSpaced, U"pass:"},
    {U"openssl", {}, U"-passout", Takes::GluedOrSpaced, U"pass:"},
    {U"openssl", {}, U"-k", Takes::Spaced},
    // Samba takes "user%password", lftp "user,password".
    {U"smbclient", {}, U"-U", Takes::GluedOrSpaced, {}, U'%'},
    {U"smbclient", {}, U"--user", Takes::GluedOrSpaced, {}, U'%'},
    {U"rpcclient", {}, U"-U", Takes::GluedOrSpaced, {}, U'%'},
    {U"rpcclient", {}, U"--user", Takes::GluedOrSpaced, {}, U'%'},
    {U"lftp", {}, U"-u", Takes::GluedOrSpaced, {}, U','},
    // 7-Zip and RAR take it glued only: a bare -p asks for it.
    {U"7z", {}, U"-p", Takes::Glued},  {U"7za", {}, U"-p", Takes::Glued},
    {U"7zr", {}, U"-p", Takes::Glued}, {U"7zz", {}, U"-p", Takes::Glued},
    {U"rar", {}, U"-p", Takes::Glued}, {U"unrar", {}, U"-p", Takes::Glued},
    {U"ipmitool", {}, U"-P", Takes::GluedOrSpaced},
    // Net-SNMP's authentication and privacy pass phrases, shared by its tools.
    {U"snmpwalk", {}, U"-A", Takes::GluedOrSpaced},     {U"snmpwalk", {}, U"-X", Takes::GluedOrSpaced},
    {U"snmpbulkwalk", {}, U"-A", Takes::GluedOrSpaced}, {U"snmpbulkwalk", {}, U"-X", Takes::GluedOrSpaced},
    {U"snmpget", {}, U"-A", Takes::GluedOrSpaced},      {U"snmpget", {}, U"-X", Takes::GluedOrSpaced},
    {U"snmpgetnext", {}, U"-A", Takes::GluedOrSpaced},  {U"snmpgetnext", {}, U"-X", Takes::GluedOrSpaced},
    {U"snmpbulkget", {}, U"-A", Takes::GluedOrSpaced},  {U"snmpbulkget", {}, U"-X", Takes::GluedOrSpaced},
    {U"snmpset", {}, U"-A", Takes::GluedOrSpaced},      {U"snmpset", {}, U"-X", Takes::GluedOrSpaced},
    {U"snmptable", {}, U"-A", Takes::GluedOrSpaced},    {U"snmptable", {}, U"-X", Takes::GluedOrSpaced},
    {U"snmptrap", {}, U"-A", Takes::GluedOrSpaced},     {U"snmptrap", {}, U"-X", Takes::GluedOrSpaced},
    // keytool's and jarsigner's store and key passwords; "-storepass:env VAR" and ":file PATH" name
    // one only.
    {U"keytool", {}, U"-storepass", Takes::GluedOrSpaced},    {U"keytool", {}, U"-keypass", Takes::GluedOrSpaced},
    {U"keytool", {}, U"-srcstorepass", Takes::GluedOrSpaced}, {U"keytool", {}, U"-deststorepass", Takes::GluedOrSpaced},
    {U"keytool", {}, U"-srckeypass", Takes::GluedOrSpaced},   {U"keytool", {}, U"-destkeypass", Takes::GluedOrSpaced},
    {U"jarsigner", {}, U"-storepass", Takes::GluedOrSpaced},  {U"jarsigner", {}, U"-keypass", Takes::GluedOrSpaced},
    // Azure's CLI: a user's password or a service principal's secret.
    {U"az", U"login", U"-p", Takes::GluedOrSpaced}, {U"az", U"login", U"--password", Takes::GluedOrSpaced},
    // NetworkManager: "device wifi connect SSID password P" and the secrets of a connection's
    // settings, by their full names and their aliases.
    {U"nmcli", {}, U"password", Takes::Spaced},
    {U"nmcli", {}, U"wifi-sec.psk", Takes::Spaced},
    {U"nmcli", {}, U"802-11-wireless-security.psk", Takes::Spaced},
    {U"nmcli", {}, U"wifi-sec.leap-password", Takes::Spaced},
    {U"nmcli", {}, U"802-11-wireless-security.leap-password", Takes::Spaced},
    {U"nmcli", {}, U"802-1x.password", Takes::Spaced},
    {U"nmcli", {}, U"802-1x.private-key-password", Takes::Spaced},
    {U"nmcli", {}, U"pppoe.password", Takes::Spaced},
    {U"nmcli", {}, U"gsm.password", Takes::Spaced},
    {U"nmcli", {}, U"cdma.password", Takes::Spaced},
    // wpa_supplicant's control: "set_network ID psk VALUE".
    {U"wpa_cli", {}, U"psk", Takes::Spaced}, {U"wpa_cli", {}, U"password", Takes::Spaced},
    // x11vnc takes an option's value after one dash or two.
    {U"x11vnc", {}, U"-passwd", Takes::Spaced},      {U"x11vnc", {}, U"--passwd", Takes::Spaced},
    {U"x11vnc", {}, U"-viewpasswd", Takes::Spaced},  {U"x11vnc", {}, U"--viewpasswd", Takes::Spaced},
    {U"x11vnc", {}, U"-storepasswd", Takes::Spaced}, {U"x11vnc", {}, U"--storepasswd", Takes::Spaced},
    // rclone's remotes: "config create|update NAME TYPE … pass P" and "config password NAME pass P".
    {U"rclone", U"config", U"pass", Takes::Spaced}, {U"rclone", U"config", U"password", Takes::Spaced},
    // MongoDB's shells and database tools.
    {U"mongosh", {}, U"-p", Takes::GluedOrSpaced},      {U"mongo", {}, U"-p", Takes::GluedOrSpaced},
    {U"mongodump", {}, U"-p", Takes::GluedOrSpaced},    {U"mongorestore", {}, U"-p", Takes::GluedOrSpaced},
    {U"mongoexport", {}, U"-p", Takes::GluedOrSpaced},  {U"mongoimport", {}, U"-p", Takes::GluedOrSpaced},
    // Cassandra's shell, InfluxDB 1's shell, Kerberos' kadmin.
    {U"cqlsh", {}, U"-p", Takes::GluedOrSpaced}, {U"influx", {}, U"-password", Takes::Spaced},
    {U"kadmin", {}, U"-w", Takes::GluedOrSpaced},
    // OpenSSH's key generator: the new pass phrase and the old one.
    {U"ssh-keygen", {}, U"-N", Takes::GluedOrSpaced}, {U"ssh-keygen", {}, U"-P", Takes::GluedOrSpaced},
    // The encrypted password of a new or changed account (crypt(3)).
    {U"useradd", {}, U"-p", Takes::GluedOrSpaced}, {U"usermod", {}, U"-p", Takes::GluedOrSpaced},
    // PuTTY's command-line tools; remote desktops.
    {U"plink", {}, U"-pw", Takes::Spaced}, {U"pscp", {}, U"-pw", Takes::Spaced},
    {U"psftp", {}, U"-pw", Takes::Spaced}, {U"rdesktop", {}, U"-p", Takes::GluedOrSpaced},
    {U"xfreerdp", {}, U"/p:", Takes::Glued}, {U"xfreerdp3", {}, U"/p:", Takes::Glued},
    {U"wlfreerdp", {}, U"/p:", Takes::Glued},
    // NcFTP's clients.
    {U"ncftp", {}, U"-p", Takes::GluedOrSpaced}, {U"ncftpget", {}, U"-p", Takes::GluedOrSpaced},
    {U"ncftpput", {}, U"-p", Takes::GluedOrSpaced},
    // Poppler's PDF tools: the owner's and the user's password.
    {U"pdftotext", {}, U"-opw", Takes::Spaced}, {U"pdftotext", {}, U"-upw", Takes::Spaced},
    {U"pdfinfo", {}, U"-opw", Takes::Spaced},   {U"pdfinfo", {}, U"-upw", Takes::Spaced},
    {U"pdftoppm", {}, U"-opw", Takes::Spaced},  {U"pdftoppm", {}, U"-upw", Takes::Spaced},
    {U"pdftocairo", {}, U"-opw", Takes::Spaced}, {U"pdftocairo", {}, U"-upw", Takes::Spaced},
    {U"pdfimages", {}, U"-opw", Takes::Spaced}, {U"pdfimages", {}, U"-upw", Takes::Spaced},
    {U"pdftohtml", {}, U"-opw", Takes::Spaced}, {U"pdftohtml", {}, U"-upw", Takes::Spaced},
    {U"pdfdetach", {}, U"-opw", Takes::Spaced}, {U"pdfdetach", {}, U"-upw", Takes::Spaced},
    {U"pdffonts", {}, U"-opw", Takes::Spaced},  {U"pdffonts", {}, U"-upw", Takes::Spaced},
    // OpenShift's login, PyPI's uploader, Couchbase's and RabbitMQ's admin tools, Dell's iDRAC,
    // Sysinternals' PsExec and NuGet's sources in the .NET CLI.
    {U"oc", U"login", U"-p", Takes::GluedOrSpaced},   {U"twine", U"upload", U"-p", Takes::GluedOrSpaced},
    {U"couchbase-cli", {}, U"-p", Takes::GluedOrSpaced}, {U"rabbitmqadmin", {}, U"-p", Takes::GluedOrSpaced},
    {U"racadm", {}, U"-p", Takes::GluedOrSpaced},     {U"psexec", {}, U"-p", Takes::GluedOrSpaced},
    {U"PsExec", {}, U"-p", Takes::GluedOrSpaced},     {U"dotnet", U"nuget", U"-p", Takes::GluedOrSpaced},
    // Windows remote shells: Evil-WinRM's password.
    {U"evil-winrm", {}, U"-p", Takes::GluedOrSpaced}, {U"evil-winrm", {}, U"--password", Takes::GluedOrSpaced},
    // "user:password": HTTPie's -a and --auth, sqlmap's --auth-cred, transmission-remote's -n.
    {U"http", {}, U"-a", Takes::GluedOrSpaced, {}, U':'},      {U"http", {}, U"--auth", Takes::GluedOrSpaced, {}, U':'},
    {U"https", {}, U"-a", Takes::GluedOrSpaced, {}, U':'},     {U"https", {}, U"--auth", Takes::GluedOrSpaced, {}, U':'},
    {U"sqlmap", {}, U"--auth-cred", Takes::GluedOrSpaced, {}, U':'},
    {U"transmission-remote", {}, U"-n", Takes::GluedOrSpaced, {}, U':'},
    {U"transmission-remote", {}, U"--auth", Takes::GluedOrSpaced, {}, U':'},
    // MySQL Shell's "user:password@host".
    {U"mysqlsh", {}, U"--uri", Takes::GluedOrSpaced, {}, U':', U'@'},
    // PowerShell's named form of the text to convert ("ConvertTo-SecureString -String X").
    {U"ConvertTo-SecureString", {}, U"-String", Takes::Spaced},
    {U"convertto-securestring", {}, U"-string", Takes::Spaced},
});

// How a password given as an argument by its place is written.
enum class Logon {
    Whole,        // the argument is the password
    UserSlashPw,  // Oracle's "user/password[@connect]": between the first "/" and the last "@"
};

// A program that takes a password as its n-th argument that is no option: after its subcommand,
// when it names one. Options before it are skipped, with the value of those that take one.
struct SecretArgument {
    std::u32string_view program;
    std::u32string_view subcommand;
    std::size_t position;                   // 1 for the first argument that is no option
    std::u32string_view options_with_value;  // options that take the next argument, space-parted
    Logon form = Logon::Whole;
    std::u32string_view option_signs = U"-";  // what an option starts with ("/add" on Windows)
    std::u32string_view counted_after = {};   // when given, arguments count only after the first
                                              // that starts with this ("\\server\share")
};

inline constexpr auto kSecretArguments = std::to_array<SecretArgument>({
    // "wpa_passphrase ssid [passphrase]".
    {U"wpa_passphrase", {}, 2, {}},
    // "rclone obscure password".
    {U"rclone", U"obscure", 1, {}},
    // "openssl passwd [options] [password]".
    {U"openssl", U"passwd", 1, U"-salt -in -rand -writerand -provider -provider-path -propquery"},
    // unixODBC's "isql DSN [UID [PWD]]".
    {U"isql", {}, 3, {}},
    // Oracle's logon "user/password@connect" first, after options such as -S, -L, -M "…".
    {U"sqlplus", {}, 1, U"-M -R -C", Logon::UserSlashPw},
    {U"expdp", {}, 1, {}, Logon::UserSlashPw},
    {U"impdp", {}, 1, {}, Logon::UserSlashPw},
    {U"rman", U"target", 1, {}, Logon::UserSlashPw},
    {U"dgmgrl", {}, 1, {}, Logon::UserSlashPw},
    // RabbitMQ: "change_password <user> <password>", "add_user <user> <password>",
    // "authenticate_user <user> <password>".
    {U"rabbitmqctl", U"change_password", 2, U"-n --node -t --timeout"},
    {U"rabbitmqctl", U"add_user", 2, U"-n --node -t --timeout"},
    {U"rabbitmqctl", U"authenticate_user", 2, U"-n --node -t --timeout"},
    // Kickstart's root password: "rootpw [--iscrypted|--plaintext] <password>"; "rootpw --lock" gives none.
    {U"rootpw", {}, 1, {}},
    // Cargo's registry token: "cargo login [--registry NAME] <token>".
    {U"cargo", U"login", 1, U"--registry --config --color -Z -C"},
    // Poetry's "config http-basic.<repository> <user> <password>".
    {U"poetry", U"config", 3, {}},
    // MinIO's client: "mc alias set <alias> <url> <access key> <secret key>".
    {U"mc", U"alias", 5, U"--api --path"},
    // Neo4j: "neo4j-admin [dbms] set-initial-password <password>".
    {U"neo4j-admin", U"set-initial-password", 1, {}},
    // Windows: "net user <name> <password> /add", its options after "/" ("net user bob /delete").
    {U"net", U"user", 2, {}, Logon::Whole, U"/-"},
    // "net use [device] \\server\share [password | *] [/user:name]": the password follows the share.
    {U"net", U"use", 1, {}, Logon::Whole, U"/-", U"\\\\"},
    // PowerShell: "ConvertTo-SecureString [-String] <text> -AsPlainText"; -Key and -SecureKey take
    // the key of an encrypted text.
    {U"ConvertTo-SecureString", {}, 1, U"-String -Key -SecureKey"},
    {U"convertto-securestring", {}, 1, U"-string -key -securekey"},
});

// What a program reads on its standard input.
enum class Reads {
    UserLines,  // "user:password" lines: the password after each user's ":"
    Password,   // a password (or pass phrase), the whole of what it is given
};

// Programs that read passwords on their standard input, some only with a flag that tells them to
// (sudo -S: without it sudo asks on the terminal and its input is the command's): what "echo" or
// "printf" pipes into them, or a here-string gives them, holds the passwords.
struct PasswordReader {
    std::u32string_view program;
    std::u32string_view flag;  // a word that must follow the program in its command, or empty
    Reads reads;
};

inline constexpr auto kPasswordReaders = std::to_array<PasswordReader>({
    {U"chpasswd", {}, Reads::UserLines},
    {U"sudo", U"-S", Reads::Password},
    {U"sudo", U"--stdin", Reads::Password},
    // LUKS: open, luksFormat, luksAddKey … read the pass phrase from a pipe.
    {U"cryptsetup", {}, Reads::Password},
    {U"passwd", U"--stdin", Reads::Password},
    {U"smbpasswd", U"-s", Reads::Password},
    // Container registries' logins read the password with --password-stdin; vncpasswd -f reads
    // one and writes its obfuscated form.
    {U"docker", U"--password-stdin", Reads::Password},
    {U"podman", U"--password-stdin", Reads::Password},
    {U"buildah", U"--password-stdin", Reads::Password},
    {U"skopeo", U"--password-stdin", Reads::Password},
    {U"helm", U"--password-stdin", Reads::Password},
    {U"vncpasswd", U"-f", Reads::Password},
    // PowerShell's ConvertTo-SecureString turns what it is piped into a secure string, in any case.
    {U"ConvertTo-SecureString", {}, Reads::Password},
    {U"convertto-securestring", {}, Reads::Password},
});

// Flags and keys whose value is a file of credentials ("--auth-user-pass", "credentials="): given as
// "<(echo …)", the echo writes the file, its lines after the first (the user's) are passwords, and
// a file of one line is a password. A flag names one by a word of these in it.
inline constexpr auto kCredentialFileWords = std::to_array<std::u32string_view>({
    U"pass", U"cred", U"auth", U"secret", U"token",
});

// Programs whose names read as a credential's key (passwd, wpa_passphrase): such a name before its
// arguments, or before the message it prints ("passwd: password updated successfully"), is no key.
inline constexpr auto kProgramsNamedLikeKeys = std::to_array<std::string_view>({
    "passwd", "chpasswd", "gpasswd", "smbpasswd", "kpasswd", "yppasswd", "htpasswd", "ldappasswd",
    "vncpasswd", "wpa_passphrase", "grub-mkpasswd-pbkdf2", "mkpasswd",
});

}  // namespace tembrix::reports::detail
