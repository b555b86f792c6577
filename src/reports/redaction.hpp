// Redaction for what leaves the machine in a support bundle: no local paths, no values of
// credential-like settings, no e-mail addresses. Two kinds of input: JSON values, where member
// names tell what a value is, and free text, where patterns in the text tell it. Every function
// here is pure. The JSON walks replace an array or object nested 64 levels deep with kRedacted
// whole: a file may nest without bound, the walk and the writer after it may not.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tembrix::reports {

// Stands for the value of a sensitive setting and for an e-mail address.
inline constexpr std::string_view kRedacted = "[REDACTED]";
// Stands for a local path and for any value kept under a path-like key.
inline constexpr std::string_view kRedactedLocalPath = "[REDACTED_LOCAL_PATH]";

// The ASCII letters and digits of `key`, letters lower-cased; everything else dropped.
[[nodiscard]] std::string normalize_key(std::string_view key);
// Whether the key names a credential: its normalized form holds "token", "secret", "password",
// "apikey" or "authorization", or ends with "email" (accessTokens, token2, client_secret, and so
// token_count and secretary too). Besides: "passwd", "passphrase", "cookie", "privatekey",
// "accountkey", "sharedaccesskey", "appkey", "applicationkey", "clientkeydata" (a kubeconfig's
// client-key-data), "storepass" or "keypass" closing a word of the key, or
// followed there by "key", digits or a plural "s" that ends the key (PASSWD, AccountKey,
// DD_APP_KEY, cookies; not cookies_enabled or AppKeyboard);
// "pass", "pwd" or "psk" as a whole word of the key, its words split at every character that is
// no letter or digit and at changes of case (ansible_become_pass, --pass, dbPwd, DBPwd,
// wifi-sec.psk; not bypass, compass, passthrough or OLDPWD); "master", "signing", "encryption" or
// "private" as a word right before the word "key" or "keys" (master_key, signingKey; not sort_key
// or primaryKey); a name in capitals, digits and "_"
// that ends in "_KEY" or "_PAT", or is SSHPASS (RAILS_MASTER_KEY, GH_PAT; not sort_key).
[[nodiscard]] bool is_sensitive_key(std::string_view key);
// Trimmed of white space and ASCII lower-cased, the key ends with "_path", "_dir", "_root" or
// "_roots".
[[nodiscard]] bool is_path_key(std::string_view key);
// Trimmed of white space, the text starts with a local-path prefix.
[[nodiscard]] bool looks_like_local_path(std::string_view text);

// Every non-empty string becomes kRedactedLocalPath, and so does every null, boolean and number;
// empty strings stay empty. Arrays and objects are walked (member names kept).
void redact_all_strings(json::Sorted& value);
void redact_all_strings(json::Ordered& value);

// The configuration's rule: sensitive members become kRedacted whatever their value, members
// under path keys lose all their strings, other strings are replaced only when they look like a
// local path. Array elements inherit the key of the member that holds the array.
void redact_config_value(json::Sorted& value, const std::optional<std::string>& key = std::nullopt);
void redact_config_value(json::Ordered& value, const std::optional<std::string>& key = std::nullopt);

// Under both rules, the "value" or "Value" member of an object whose "name", "key", "Name" or "Key"
// member names a credential in one word ({"name": "API_TOKEN", "value": "X"}) becomes kRedacted.
// The same, except that a string not replaced as a path goes through `redact_text`, and that an
// array of strings whose first is one word (["mysql", "-pX"]) is first read as one command line
// for the passwords its flags give. Under both rules, the string after an element that is a
// credential's key (["--password", "X"]) becomes kRedacted unless it starts with "-" or is the
// location a "…file", "…path" or "…dir" key gives.
void redact_bundle_value(json::Sorted& value, const std::optional<std::string>& key = std::nullopt);
void redact_bundle_value(json::Ordered& value, const std::optional<std::string>& key = std::nullopt);

// A deep copy with `redact_bundle_value` applied; the original is left alone.
[[nodiscard]] json::Sorted redacted_copy(const json::Sorted& value);
[[nodiscard]] json::Ordered redacted_copy(const json::Ordered& value);

// Free text in passes over its characters (the tools, their flags and the places of their
// arguments are listed in redaction_tools.hpp): private key blocks ("-----BEGIN … PRIVATE KEY-----" or
// "… PRIVATE KEY BLOCK-----" to the END line when one follows before the next BEGIN, else to the
// end of the key's base64 body, whose lines may repeat the BEGIN line's log prefix) and a PuTTY key
// file's "Private-Lines: N" with its N base64 lines become kRedacted; so do the values that stand
// on the lines below a key that names a credential, also behind a log prefix the key's line
// carries: the lines of a YAML block scalar ("secret: |" or ">-", then the lines indented deeper
// than the key) and of a plain value ("password:" alone, then the lines indented deeper), which
// become one; each item of a block list ("passwords:", then "- a" lines as deep as the key or
// deeper; a list of mappings keeps its items); each element of a list that opens at the end of
// the key's line ("\"passwords\": [" and an element on each line below); the text of an XML
// element named for one over up to 64 lines ("<password>", the text, "</password>"); an INI value
// on the lines indented below "password ="; a TOML multi-line string after "password = \"\"\"" or
// "'''" up to its closing delimiter; the "value:" entry, within 16 lines below and as deep, of a YAML
// mapping whose "name:" or "key:" entry names a credential in one word ("- name: DB_PASSWORD", then
// "  value: X"); the value member of an object, on one line or over several, also escaped inside a
// string ({\"name\":…}), whose name or key member names one ({"name": "API_TOKEN", "value": "X"}, in
// either order; a name that is a path by its last part, "/prod/db/password"; a longer member
// ending in the same words goes with the value member of its own stem, "ParameterKey" with
// "ParameterValue"), the default on a later line of a block labelled with one (`variable
// "db_password" {`, then `default = "X"`), the <value> element
// after a <name> or <key> element that names one (<name>fs.s3a.secret.key</name><value>X</value>)
// and a value attribute on a later line of a tag whose key or name attribute names one; the data
// directory's path,
// matched whole even where it holds spaces, and local paths become kRedactedLocalPath: each up to
// the next terminator, or, right after a quote, to the closing quote on its line, or on past a
// space through words that start with a capital or a digit to a word holding a further "/"
// ("/home/ann/Project B/worker.py"); the user and the whole password of a URL
// ("scheme://user:pass@host") go; then the password given to a flag on the line of a program that
// takes it so (a MySQL or MariaDB client's glued -pX and mysqladmin's "password X"; -p of sshpass
// and of docker's, podman's, buildah's and skopeo's login; -P of mosquitto_pub/sub, zip, unzip,
// sqlcmd and bcp; redis-cli's -a; doctl's -t; curl's -u, --user; -w of the OpenLDAP clients and
// kadmin; what follows "pass:" after openssl's -pass, -passin and -passout, and openssl enc's -k;
// what follows "%" after smbclient's and rpcclient's -U and --user, and "," after lftp's -u;
// ldappasswd's -a and -s; Evil-WinRM's -p and --password;
// 7-Zip's and RAR's glued -pX; ipmitool's -P; the -A and -X of the Net-SNMP tools; keytool's and
// jarsigner's -storepass and -keypass, also after "src" and "dest"; az login's -p and --password;
// nmcli's "password X" and a connection's secrets ("wifi-sec.psk X"); wpa_cli's psk and password;
// x11vnc's -passwd, -viewpasswd and -storepasswd; rclone config's "pass X"; -p of mongosh, mongo,
// the MongoDB database tools, cqlsh, useradd, usermod, rdesktop and the NcFTP clients;
// ssh-keygen's -N and -P; -pw of plink, pscp and psftp; FreeRDP's /p:X; the -opw and -upw of
// Poppler's PDF tools; -p of oc login, twine upload, couchbase-cli, rabbitmqadmin, racadm, PsExec
// and dotnet nuget; what follows ":" in "user:password" after HTTPie's -a and --auth, sqlmap's
// --auth-cred and transmission-remote's -n and --auth, and up to the last "@" after mysqlsh's
// --uri), each up to the end of that program's command (a
// ";", "|", "&&" or "||" outside quotes), also where a list of arguments quotes each ("['sshpass',
// '-p', 'X']") or the program is a setting's value (cmd=mysql); the last argument of `htpasswd -b`,
// the password argument of wpa_passphrase, rclone obscure, openssl passwd, isql, rabbitmqctl's
// change_password, add_user and authenticate_user, kickstart's rootpw, cargo login, poetry config
// http-basic.<name>, mc alias set, neo4j-admin set-initial-password and "net user NAME PASSWORD"
// (options after "/"), what follows each ":" in the "user:password" lines an echo or printf pipes
// into chpasswd (or its "<<<" gives it) and the whole of what they give sudo -S, cryptsetup, passwd
// --stdin and smbpasswd -s, the lines after the first (or the one line) of a file of credentials an
// echo or printf writes on the fly for a flag named for one ("--auth-user-pass <(echo -e
// "bob\nX")"), the password
// of an Oracle logon ("sqlplus user/password@db", also of expdp, impdp, rman target and dgmgrl),
// the password of a .netrc entry ("machine H login U password X") and the last field of a .pgpass
// line ("host:port:db:user:password", port digits or "*"); then the passwords a statement names by a
// key word, in any case: SQL's literal after PASSWORD ("ALTER USER bob PASSWORD 'X'", also
// PASSWORD('X')), after IDENTIFIED BY and IDENTIFIED WITH <plugin> BY (the plugin's name stays;
// in capitals also Oracle's bare "IDENTIFIED BY X"), its quotes kept, and a quoted text piped into
// PowerShell's ConvertTo-SecureString ("'X' | ConvertTo-SecureString"); then the text of an XML element named
// for a credential (<password>X</password>, up to "</" or the end of the line) and the value
// attribute of an element whose key or name attribute names one (<add key="ApiKey" value="X"/>);
// then the values of settings whose key names a credential (is_sensitive_key) written as
// `key=value`, `key: value`, `'key': 'value'`, `"key": "value"`, `--key value`, as a line of its own
// ("passphrase X", unless X is a word of lower-case letters alone or holds "=" or ":") or as neighbours in
// a quoted list (['--password', 'X'], unless X starts with "-"), and each element of a flow list
// after one ("passwords: [a, 'b']"; a list holding lists or mappings is left to their own keys) and
// each value of a flow mapping after one ("tokens: {prod: a, dev: b}", keys kept); what follows
// the ":" of "user:password" under a key whose last word is "credentials" or "credential"
// (quoted values whole; after "=" or
// ":" an unquoted value over its spaces to the end of the line, another terminator or the next
// " name=" or " name:"; after a space one word, or a scheme word such as Bearer, Basic or Token
// with the credential after it; an Authorization, Cookie or Set-Cookie header's value to the end
// of its line, whatever its scheme; a URL's query parameter, "key" and "sig" and
// "X-Amz-Signature" among them, up to the next "&"; a container registry's base64 "auth"), except
// PWD followed by an absolute path, a working directory, a location given to a key whose last
// word is "file", "path" or "dir" ("/", "./" or "~/" first), a SQL column type after an
// identifier (password_hash TEXT), a YAML block header ("|", ">-"), a key that ends its line
// (what stands below is judged by the pass over lines below keys), a program named like a key
// before its arguments or before a message of three words or more that it printed after its name
// ("wpa_passphrase SSID …", "passwd: password updated successfully"), a word of a program's
// command named like a key before its user ("rabbitmqctl change_password bob …"), the source
// keytool's "-storepass:env" or ":file" names, a key with "=" that ends its line, a quoted word
// followed by ":" after a quoted key in a list (the next member's name), and a count or a timing
// after the word "pass" alone ("pass: 12 fail: 0"); then well-known token
// shapes (sk-… with a
// part drawn at random, sk_live_…, whsec_…, AKIA/ASIA key ids, AIza…, ya29.…, ghp_/gho_/ghs_/
// ghu_/ghr_/github_pat_, glpat-, glrt-, xox?-, xapp-1-, npm_…, hf_…, pypi-AgE…, hvs./hvb./hvr.,
// ATATT3x…, NRAK-…, lin_api_…, AGE-SECRET-KEY-1…, Twilio SK…, SendGrid SG.….…, Mailgun key-…,
// DigitalOcean dop_v1_…, Shopify shpat_…, Telegram bot tokens, JWTs, GOCSPX-, sq0atp-, PMAK-,
// dp.st., pul-, dapi…, glsa_, ntn_, pscale_tkn_, tskey-auth-, r8_, gsk_, bkua_, dt0c01., …
// .atlasv1.…, Fly's fm2_… with or without "FlyV1", Mailchimp's 32 hex digits and -usN, Supabase's
// sbp_…, the signature after a Mapbox "sk.eyJ…." payload, Azure AD client secrets ("…8Q~…"),
// Airtable's pat….<64 hex>, Twitch's oauth:…, LaunchDarkly's sdk-/mob-/api-<UUID>,
// shippo_live_/shippo_test_ and CLOJARS_ with their hex; any whole word of a short prefix, a letter
// first, then letters, digits and "_", joined by "_" or "-" to 32 or more lower-case letters and
// digits with a digit and a letter among them, perhaps "_<hex>" after ("squ_<hex>",
// "lsv2_pt_<hex>_<hex>"), "oy2<body>" and "v1.0-<hex>-<hex>", though not a prefix that names a
// hash ("sha-", "md5-", "build_"), holds "-" ("Linux-npm-<hex>") or is longer than 12, nor the stem
// of a name ("run-r<hex>.service")), the secret
// part of a webhook URL (past hooks.<host>/services/, …/workflows/ and …/triggers/, a Teams host's
// /webhook/ or /webhookb2/, Discord's webhooks/, and from a UUID, or a segment of 16 letters and
// digits or more with a digit and a letter, after /hook/ or /hooks/ under any host, to the end of
// the path) and a bare "Bearer <credential>"; then any word of the
// base64 and base64url alphabets (letters, digits, "+", "/", "-", "_", with its "=" padding) that
// looks drawn at random, masked whole: 24 characters or more, both cases and digits, at least 3.5
// bits per character, and more changes between lower case, upper case and digit (a capital opening
// a word is none) than vowels among its letters, with a tenth more room and no digit needed where
// base64's padding, "+" or "/" shows, or else cases mixed as drawn ones are (capitals two letters
// in five or more, lower-case runs two and a half long or less); or a word with such a run of
// letters and digits in it. A path keeps its separators: in a URL's path, in a path from the root,
// in a word with "-" or "_" and in a word of which half the components or more are named by a
// person ("edit", "Documents"), each component is judged alone, and a "/" that opens or closes a
// word is never masked; any other word with "/" is judged whole, at any length. Digests named by their
// algorithm (md5-/sha1-/sha256-/sha384-/sha512-<base64>, go.sum's h1:<base64>), SSH public keys (AAAAB3NzaC1yc2E…, AAAAC3NzaC1lZDI1NTE5…) and IPFS ids (Qm…) stay.
// Then e-mail addresses, though not
// "user@host:path". Versions such as react@18.2.0 stay. Linear in the length of the text for a
// fixed set of paths. Invalid UTF-8 is repaired (U+FFFD) first.
// A line that holds escaped quotes (\" and deeper, as a document written inside a string of
// another has) is first also read with each level of its escaping removed, up to three: what the
// passes mask in a reading is masked in the line as written, inside the escaped quotes of a masked
// value ({\"password\":\"[REDACTED]\"}) and never past a quote the level above writes bare, so
// the line's escaping stays valid.
[[nodiscard]] std::string redact_text(std::string_view text);
// The same with the given private paths in place of the data directory's.
[[nodiscard]] std::string redact_text(std::string_view text, std::span<const std::string> private_paths);

// Where a text that spans lines starts relative to private key blocks.
enum class KeyBlockStart {
    Outside,      // at the start of a file, or of a text that is whole
    MayBeInside,  // the tail of a longer file: an END marker before any BEGIN closes a block
                  // whose BEGIN was cut off, and everything before it goes too; with none, base64
                  // lines of a key's width that open the text are a body whose BEGIN was cut off
};

// Only the private key blocks of a text that spans lines, for a caller that then redacts it line
// by line: the key's body lines carry no marker of their own.
[[nodiscard]] std::string redact_private_key_blocks(std::string_view text,
                                                    KeyBlockStart start = KeyBlockStart::Outside);

// Only the values that stand on the lines below keys that name a credential (block scalars, plain
// values, list items and elements, XML elements' text, INI and TOML values) and those beside a name
// that names one (YAML, JSON and XML pairs), for the same caller: the lines of such a value carry
// no key of their own.
[[nodiscard]] std::string redact_block_scalars(std::string_view text);

}  // namespace tembrix::reports
