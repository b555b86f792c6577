// The free-text passes that find secrets by their shape: the user information of URLs, provider
// tokens and webhook secrets, and e-mail addresses.
#include <algorithm>
#include <array>
#include <optional>

#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace {

constexpr std::size_t kMaxAddressLength = 254;

bool is_address_char(char32_t c) {
    return is_ascii_alnum(c) || c == U'%' || c == U'+' || c == U'-' || c == U'.' || c == U'@' || c == U'_';
}

// The authorization scheme whose credential follows it after white space.
constexpr std::u32string_view kBearer = U"bearer";

bool starts_with_bearer(std::u32string_view chars, std::size_t pos) {
    if (chars.size() - pos < kBearer.size()) return false;
    for (std::size_t k = 0; k < kBearer.size(); ++k) {
        if (ascii_lower(chars[pos + k]) != kBearer[k]) return false;
    }
    return true;
}

// ---- URL user info --------------------------------------------------------------------------

// The next position at or after `from` whose character `accepts`, found with a cursor that only
// moves forward: callers ask with ever later `from`, so all their questions together cost one
// pass over the text.
class ForwardFinder {
public:
    ForwardFinder(std::u32string_view in, bool (*accepts)(char32_t)) : in_(in), accepts_(accepts) {}
    std::size_t next(std::size_t from) {
        if (at_ < from || at_ == kUnset) {
            at_ = std::max(from, at_ == kUnset ? 0 : at_);
            while (at_ < in_.size() && !accepts_(in_[at_])) ++at_;
        }
        return at_;
    }

private:
    static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
    std::u32string_view in_;
    bool (*accepts_)(char32_t);
    std::size_t at_ = kUnset;
};

bool is_at_sign(char32_t c) { return c == U'@'; }
bool is_path_start(char32_t c) { return c == U'/' || c == U'?' || c == U'#'; }

bool all_digits(std::u32string_view chars) {
    return !chars.empty() && std::ranges::all_of(chars, [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

// ---- well-known token shapes ----------------------------------------------------------------

bool is_token_char(char32_t c) { return is_ascii_alnum(c) || c == U'_' || c == U'-'; }
bool is_upper_alnum(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }
bool is_hex(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// What may follow a token's prefix.
enum class TokenRest {
    Word,        // letters, digits, "_" and "-"
    UpperAlnum,  // AWS key ids: [A-Z0-9] only
    Alnum,       // letters and digits, so that names such as npm_config_cache, hf_hub_download
                 // or key-value-store are no tokens
    Hex,         // exactly `min_rest` hex digits and nothing more of a word: Twilio's SK ids,
                 // so that "SKU…" or a longer hash is none
    Padded,      // letters, digits, "_", "-" and "=": Atlassian's tokens end in "=" and a checksum
    Random,      // a word, of which some part looks drawn at random (random_looking): OpenAI-style
                 // "sk-" keys, beside names such as sk-learn-intelex
    Dotted,      // letters, digits, "_", "-" and ".": tokens whose parts are joined by dots
    HexHead,     // at least `min_rest` hex digits, then the rest of the word (a "-2" suffix)
    LowerHex,    // exactly `min_rest` lower-case hex digits and nothing more of a word
    LowerAlnum,  // exactly `min_rest` lower-case letters and digits and nothing more of a word
};

struct TokenShape {
    std::u32string_view prefix;
    std::size_t min_rest;  // characters after the prefix
    TokenRest rest = TokenRest::Word;
};

// Provider prefixes whose tokens are secrets wherever they appear, whatever names them.
constexpr auto kTokenShapes = std::to_array<TokenShape>({
    {U"sk-", 16, TokenRest::Random},
    {U"AKIA", 16, TokenRest::UpperAlnum},   {U"ASIA", 16, TokenRest::UpperAlnum},
    {U"ghp_", 16},          {U"gho_", 16},          {U"ghs_", 16},        {U"ghu_", 16},
    {U"ghr_", 16},          {U"github_pat_", 16},   {U"glpat-", 12},      {U"xoxa-", 8},
    {U"xoxb-", 8},          {U"xoxp-", 8},          {U"xoxr-", 8},        {U"xoxs-", 8},
    {U"xoxe-", 8},          {U"AIza", 30},          {U"sk_live_", 16},    {U"sk_test_", 16},
    {U"rk_live_", 16},      {U"rk_test_", 16},      {U"npm_", 30, TokenRest::Alnum},
    {U"hf_", 30, TokenRest::Alnum},
    {U"whsec_", 24, TokenRest::Alnum},            // Stripe webhook signing secret
    {U"SK", 32, TokenRest::Hex},                  // Twilio API key
    {U"key-", 24, TokenRest::Alnum},              // Mailgun
    {U"dop_v1_", 32, TokenRest::Alnum},           // DigitalOcean personal, OAuth and refresh tokens
    {U"doo_v1_", 32, TokenRest::Alnum},     {U"dor_v1_", 32, TokenRest::Alnum},
    {U"shpat_", 20, TokenRest::Alnum},            // Shopify access tokens and shared secrets
    {U"shpca_", 20, TokenRest::Alnum},      {U"shppa_", 20, TokenRest::Alnum},
    {U"shpss_", 20, TokenRest::Alnum},
    {U"ya29.", 20},                               // Google OAuth access token
    {U"glrt-", 20},                               // GitLab runner authentication token
    {U"pypi-AgE", 40},                            // PyPI (and TestPyPI) API token
    {U"xapp-1-", 20},                             // Slack app-level token
    {U"hvs.", 24},          {U"hvb.", 24},        {U"hvr.", 24},  // Vault service, batch and recovery tokens
    {U"ATATT3x", 32, TokenRest::Padded},          // Atlassian API token
    {U"NRAK-", 27, TokenRest::UpperAlnum},        // New Relic user key
    {U"lin_api_", 32, TokenRest::Alnum},          // Linear API key
    {U"AGE-SECRET-KEY-1", 50, TokenRest::UpperAlnum},  // age identity
    {U"GOCSPX-", 24},                             // Google OAuth client secret
    {U"sq0atp-", 22},                             // Square access token
    {U"PMAK-", 24},                               // Postman API key
    {U"dp.st.", 40, TokenRest::Dotted},           // Doppler service token
    {U"pul-", 40, TokenRest::Hex},                // Pulumi access token
    {U"dapi", 32, TokenRest::HexHead},            // Databricks personal access token
    {U"glsa_", 32},                               // Grafana service account token
    {U"ntn_", 40, TokenRest::Alnum},              // Notion integration token
    {U"pscale_tkn_", 32, TokenRest::Dotted},      // PlanetScale service token
    {U"tskey-auth-", 16},                         // Tailscale auth key
    {U"r8_", 32, TokenRest::Alnum},               // Replicate API token
    {U"gsk_", 40, TokenRest::Alnum},              // Groq API key
    {U"bkua_", 40, TokenRest::Hex},               // Buildkite user access token
    {U"dt0c01.", 24, TokenRest::Dotted},          // Dynatrace API token
    {U"sbp_", 40, TokenRest::Alnum},              // Supabase personal access token
    {U"shippo_live_", 40, TokenRest::LowerHex},   // Shippo live and test API tokens
    {U"shippo_test_", 40, TokenRest::LowerHex},
    {U"CLOJARS_", 60, TokenRest::LowerHex},       // Clojars deploy token
    {U"oauth:", 30, TokenRest::LowerAlnum},       // Twitch chat (IRC) password
});

bool is_padded_char(char32_t c) { return is_token_char(c) || c == U'='; }
bool is_dotted_char(char32_t c) { return is_token_char(c) || c == U'.'; }
bool is_lower(char32_t c) { return c >= U'a' && c <= U'z'; }
bool is_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_lower_hex(char32_t c) { return is_digit(c) || (c >= U'a' && c <= U'f'); }
bool is_lower_or_digit(char32_t c) { return is_digit(c) || is_lower(c); }

// Rests of exactly `min_rest` characters: a longer run is some other word (a longer hash).
bool is_exact_rest(TokenRest rest) {
    return rest == TokenRest::Hex || rest == TokenRest::LowerHex || rest == TokenRest::LowerAlnum;
}

// Whether a token's word [start, end) has a part drawn at random: a run of 16 or more letters and
// digits between "-" and "_", longer than words are, or, in a word of 32 or more characters,
// upper- and lower-case letters and digits all. Generated keys are; names of packages and hosts,
// made of words, are not.
bool random_looking(std::u32string_view in, std::size_t start, std::size_t end) {
    for (std::size_t part = start; part < end;) {
        const std::size_t part_end = run_of(in, part, is_ascii_alnum);
        if (part_end - part >= 16) return true;
        part = part_end + 1;
    }
    const auto word = in.substr(start, end - start);
    return word.size() >= 32 && std::ranges::any_of(word, is_digit) && std::ranges::any_of(word, is_lower) &&
           std::ranges::any_of(word, is_upper);
}

// A secret part of the text: [start, end).
struct Secret {
    std::size_t start;
    std::size_t end;
};

// The end of a provider token that starts at `pos`, or `pos` when none does.
std::size_t provider_token_end(std::u32string_view in, std::size_t pos) {
    const std::u32string_view rest = in.substr(pos);
    for (const TokenShape& shape : kTokenShapes) {
        if (!rest.starts_with(shape.prefix)) continue;
        const std::size_t body = pos + shape.prefix.size();
        const auto accepts = shape.rest == TokenRest::UpperAlnum ? is_upper_alnum
                             : shape.rest == TokenRest::Alnum    ? is_ascii_alnum
                             : shape.rest == TokenRest::Hex      ? is_hex
                             : shape.rest == TokenRest::HexHead  ? is_hex
                             : shape.rest == TokenRest::Padded   ? is_padded_char
                             : shape.rest == TokenRest::Dotted   ? is_dotted_char
                             : shape.rest == TokenRest::LowerHex ? is_lower_hex
                             : shape.rest == TokenRest::LowerAlnum ? is_lower_or_digit
                                                                 : is_token_char;
        const std::size_t end = run_of(in, body, accepts);
        if (is_exact_rest(shape.rest)) {
            if (end - body == shape.min_rest && (end == in.size() || !is_token_char(in[end]))) return end;
            continue;
        }
        if (end - body < shape.min_rest) continue;
        if (shape.rest == TokenRest::Random && !random_looking(in, body, end)) continue;
        const auto rest = shape.rest == TokenRest::Padded ? is_padded_char
                          : shape.rest == TokenRest::Dotted ? is_dotted_char
                                                            : is_token_char;
        return run_of(in, end, rest);
    }
    return pos;
}

// The end of a Mailchimp API key at `pos` (32 hex digits, "-us" and the data centre's number), or
// `pos`: a hash alone stays.
std::size_t mailchimp_key_end(std::u32string_view in, std::size_t pos) {
    const std::size_t hex = run_of(in, pos, is_hex);
    if (hex - pos != 32 || !in.substr(hex).starts_with(U"-us")) return pos;
    const std::size_t end = run_of(in, hex + 3, is_digit);
    if (end == hex + 3 || (end < in.size() && is_token_char(in[end]))) return pos;
    return end;
}

// The end of a Terraform Cloud token at `pos` (an id, ".atlasv1." and the secret), or `pos`.
std::size_t atlas_token_end(std::u32string_view in, std::size_t pos) {
    constexpr std::u32string_view kMarker = U".atlasv1.";
    const std::size_t id = run_of(in, pos, is_ascii_alnum);
    if (id - pos < 8 || !in.substr(id).starts_with(kMarker)) return pos;
    const std::size_t end = run_of(in, id + kMarker.size(), is_token_char);
    return end - id - kMarker.size() >= 32 ? end : pos;
}

// Base64 and the commas that join a token's macaroons.
bool is_macaroon_char(char32_t c) { return is_token_char(c) || c == U'+' || c == U'/' || c == U'=' || c == U','; }

// A Fly.io token at `pos`: "fm2_" and base64 macaroons joined by commas, bare or after the
// "FlyV1" scheme word, which stays.
std::optional<Secret> fly_token(std::u32string_view in, std::size_t pos) {
    constexpr std::u32string_view kScheme = U"FlyV1";
    constexpr std::u32string_view kPrefix = U"fm2_";
    std::size_t start = pos;
    if (in.substr(pos).starts_with(kScheme)) {
        start = pos + kScheme.size();
        while (start < in.size() && (in[start] == U' ' || in[start] == U'\t')) ++start;
        if (start == pos + kScheme.size()) return std::nullopt;
    }
    if (!in.substr(start).starts_with(kPrefix)) return std::nullopt;
    const std::size_t end = run_of(in, start + kPrefix.size(), is_macaroon_char);
    if (end - start - kPrefix.size() < 32) return std::nullopt;
    return Secret{start, end};
}

// The end of a SendGrid key at `pos` ("SG.", an id and a secret of at least 16 characters each,
// joined by a dot), or `pos`.
std::size_t sendgrid_key_end(std::u32string_view in, std::size_t pos) {
    constexpr std::size_t kMinPart = 16;
    if (!in.substr(pos).starts_with(U"SG.")) return pos;
    const std::size_t id = pos + 3;
    const std::size_t dot = run_of(in, id, is_token_char);
    if (dot - id < kMinPart || dot >= in.size() || in[dot] != U'.') return pos;
    const std::size_t end = run_of(in, dot + 1, is_token_char);
    return end - dot - 1 >= kMinPart ? end : pos;
}

// The signature of a Mapbox secret token at `pos`: "sk.", a base64url payload that names the
// account ("eyJ…", encoded JSON) and, after a dot, the signature, which alone makes it usable.
std::optional<Secret> mapbox_signature(std::u32string_view in, std::size_t pos) {
    constexpr std::size_t kMinSignature = 16;
    if (!in.substr(pos).starts_with(U"sk.eyJ")) return std::nullopt;
    const std::size_t dot = run_of(in, pos + 3, is_token_char);
    if (dot >= in.size() || in[dot] != U'.') return std::nullopt;
    const std::size_t end = run_of(in, dot + 1, is_token_char);
    if (end - dot - 1 < kMinSignature) return std::nullopt;
    return Secret{dot + 1, end};
}

// Whether `count` characters that `accepts` stand at `pos`, and no further one of a word: a longer
// run is some other word.
bool exact_run_at(std::u32string_view in, std::size_t pos, std::size_t count, bool (*accepts)(char32_t)) {
    const std::size_t end = run_of(in, pos, accepts);
    return end - pos == count && (end == in.size() || !is_token_char(in[end]));
}

// The end of an Airtable personal access token at `pos` ("pat", a 14-character id, "." and 64
// lower-case hex digits), or `pos`.
std::size_t airtable_token_end(std::u32string_view in, std::size_t pos) {
    constexpr std::size_t kIdLength = 14;
    constexpr std::size_t kSecretLength = 64;
    if (!in.substr(pos).starts_with(U"pat")) return pos;
    const std::size_t id = pos + 3;
    const std::size_t dot = run_of(in, id, is_ascii_alnum);
    if (dot - id != kIdLength || dot >= in.size() || in[dot] != U'.') return pos;
    return exact_run_at(in, dot + 1, kSecretLength, is_lower_hex) ? dot + 1 + kSecretLength : pos;
}

// The end of a UUID at `pos` (groups of 8, 4, 4, 4 and 12 hex digits joined by "-"), or `pos`.
std::size_t uuid_end(std::u32string_view in, std::size_t pos) {
    constexpr std::array<std::size_t, 5> kUuidGroups{8, 4, 4, 4, 12};
    std::size_t at = pos;
    for (std::size_t g = 0; g < kUuidGroups.size(); ++g) {
        const std::size_t end = run_of(in, at, is_hex);
        if (end - at != kUuidGroups[g]) return pos;
        if (g + 1 == kUuidGroups.size()) return end;
        if (end >= in.size() || in[end] != U'-') return pos;
        at = end + 1;
    }
    return pos;
}

// The end of a LaunchDarkly SDK, mobile or API key at `pos` ("sdk-", "mob-" or "api-" and a
// UUID), or `pos`.
std::size_t launchdarkly_key_end(std::u32string_view in, std::size_t pos) {
    const std::u32string_view rest = in.substr(pos);
    if (!rest.starts_with(U"sdk-") && !rest.starts_with(U"mob-") && !rest.starts_with(U"api-")) return pos;
    const std::size_t end = uuid_end(in, pos + 4);
    return end > pos + 4 && (end == in.size() || !is_token_char(in[end])) ? end : pos;
}

// The characters of an Azure AD (Entra ID) client secret; "~" and "." are no token characters, so
// without its own rule such a secret falls apart into pieces too short to judge.
bool is_azure_secret_char(char32_t c) { return is_token_char(c) || c == U'.' || c == U'~'; }

// The end of an Azure AD client secret at `pos`, which starts a run of its characters: three of
// them, a digit, "Q" or "8", "~" and 31 to 34 more, nothing else of the run; or `pos`.
std::size_t azure_client_secret_end(std::u32string_view in, std::size_t pos) {
    constexpr std::size_t kHead = 6;
    constexpr std::size_t kMinLength = kHead + 31;
    constexpr std::size_t kMaxLength = kHead + 34;
    std::size_t end = pos;
    while (end < in.size() && end - pos <= kMaxLength && is_azure_secret_char(in[end])) ++end;
    const std::size_t length = end - pos;
    if (length < kMinLength || length > kMaxLength) return pos;
    const bool head = is_digit(in[pos + 3]) && (in[pos + 4] == U'Q' || in[pos + 4] == U'8') && in[pos + 5] == U'~';
    return head ? end : pos;
}

// A token whose shape gives it away at `pos`, which starts a word.
std::optional<Secret> shaped_token(std::u32string_view in, std::size_t pos) {
    if (const std::size_t end = provider_token_end(in, pos); end > pos) return Secret{pos, end};
    if (const std::size_t end = airtable_token_end(in, pos); end > pos) return Secret{pos, end};
    if (const std::size_t end = launchdarkly_key_end(in, pos); end > pos) return Secret{pos, end};
    if (auto mapbox = mapbox_signature(in, pos)) return mapbox;
    // A JSON Web Token: three base64url parts joined by dots, the first one an encoded "{"; an
    // unsigned one has an empty third part.
    if (in.substr(pos).starts_with(U"eyJ")) {
        const std::size_t header = run_of(in, pos, is_token_char);
        if (header < in.size() && in[header] == U'.') {
            const std::size_t payload = run_of(in, header + 1, is_token_char);
            if (payload > header + 1 && payload < in.size() && in[payload] == U'.') {
                return Secret{pos, run_of(in, payload + 1, is_token_char)};
            }
        }
    }
    if (const std::size_t end = sendgrid_key_end(in, pos); end > pos) return Secret{pos, end};
    if (const std::size_t end = mailchimp_key_end(in, pos); end > pos) return Secret{pos, end};
    if (const std::size_t end = prefixed_token_end(in, pos); end > pos) return Secret{pos, end};
    if (const std::size_t end = atlas_token_end(in, pos); end > pos) return Secret{pos, end};
    if (auto fly = fly_token(in, pos)) return fly;
    // A Telegram bot token: the bot's number, ":" and a secret of 35 characters, bare or after
    // "bot" in the API's URLs (…/bot123456:AAH…/sendMessage), where "bot" stays.
    const std::size_t number = in.substr(pos).starts_with(U"bot") ? pos + 3 : pos;
    const std::size_t colon = run_of(in, number, is_digit);
    if (colon - number >= 5 && colon < in.size() && in[colon] == U':') {
        const std::size_t end = run_of(in, colon + 1, is_token_char);
        if (end - colon - 1 >= 30) return Secret{number, end};
    }
    return std::nullopt;
}

bool is_credential_char(char32_t c) {
    return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_' || c == U'~' || c == U'+' || c == U'/' || c == U'=';
}

// "Bearer <credential>" with no header before it: the credential, when the word "bearer" at
// `pos` is a scheme. A credential has at least 8 characters and a digit or a sign, so that prose
// ("the bearer instrument") is left alone.
std::optional<Secret> bearer_credential(std::u32string_view in, std::size_t pos) {
    if (!starts_with_bearer(in, pos)) return std::nullopt;
    std::size_t start = pos + kBearer.size();
    while (start < in.size() && (in[start] == U' ' || in[start] == U'\t')) ++start;
    if (start == pos + kBearer.size()) return std::nullopt;
    const std::size_t end = run_of(in, start, is_credential_char);
    const bool marked = std::any_of(in.begin() + static_cast<std::ptrdiff_t>(start),
                                    in.begin() + static_cast<std::ptrdiff_t>(end),
                                    [](char32_t c) { return !(is_ascii_alnum(c) && !is_digit(c)); });
    if (end - start < 8 || !marked) return std::nullopt;
    return Secret{start, end};
}

// A webhook's URL is its own credential: past the host and the path that name the service, the
// rest of the path is the secret. A host is matched by how it begins or ends, so that the same
// service under another domain (hooks.slack-gov.com, a tenant's webhook.office.com) goes too; a
// path that is not the service's (hooks.example.com/docs) stays.
struct SecretPath {
    std::u32string_view host_start;  // the host begins with this, or
    std::u32string_view host_end;    // ends with this (after a "." or as the whole host)
    std::u32string_view path;        // the path begins with this; the secret follows it
};

constexpr auto kSecretPaths = std::to_array<SecretPath>({
    // Slack's incoming webhooks, workflows and triggers: hooks.<host>/services/T…/B…/<secret>.
    {U"hooks.", {}, U"/services/"},
    {U"hooks.", {}, U"/workflows/"},
    {U"hooks.", {}, U"/triggers/"},
    // Microsoft Teams' incoming webhooks: …/webhook/<ids>/IncomingWebhook/<hex>/<id>.
    {{}, U"office.com", U"/webhook/"},
    {{}, U"office.com", U"/webhookb2/"},
    {{}, U"office365.com", U"/webhook/"},
    {{}, U"office365.com", U"/webhookb2/"},
});

bool is_host_char(char32_t c) { return is_ascii_alnum(c) || c == U'.' || c == U'-' || c == U'_'; }

bool host_matches(std::u32string_view host, const SecretPath& rule) {
    if (!rule.host_start.empty()) return host.starts_with(rule.host_start) && host.size() > rule.host_start.size();
    if (!host.ends_with(rule.host_end)) return false;
    return host.size() == rule.host_end.size() || host[host.size() - rule.host_end.size() - 1] == U'.';
}

// Discord's may name an API version first (discord.com/api/v10/webhooks/…).
constexpr std::array<std::u32string_view, 2> kDiscordApis{U"discord.com/api/", U"discordapp.com/api/"};
constexpr std::u32string_view kDiscordWebhooks = U"webhooks/";

// The secret part of a webhook URL whose host starts at `pos`: up to the next terminator. A host
// is read only from where it opens, so each is read once.
std::optional<Secret> webhook_secret(std::u32string_view in, std::size_t pos) {
    const std::u32string_view rest = in.substr(pos);
    std::size_t start = pos;
    if (pos == 0 || !is_host_char(in[pos - 1])) {
        const std::size_t host_end = run_of(in, pos, is_host_char);
        const std::u32string_view host = in.substr(pos, host_end - pos);
        for (const SecretPath& rule : kSecretPaths) {
            if (host_matches(host, rule) && in.substr(host_end).starts_with(rule.path)) {
                start = host_end + rule.path.size();
                break;
            }
        }
    }
    for (const std::u32string_view api : kDiscordApis) {
        if (!rest.starts_with(api)) continue;
        std::size_t at = pos + api.size();
        if (at < in.size() && in[at] == U'v') {
            const std::size_t digits = run_of(in, at + 1, is_digit);
            if (digits > at + 1 && digits < in.size() && in[digits] == U'/') at = digits + 1;
        }
        if (in.substr(at).starts_with(kDiscordWebhooks)) start = at + kDiscordWebhooks.size();
    }
    if (start == pos || start >= in.size() || is_terminator(in[start])) return std::nullopt;
    return Secret{start, next_terminator(in, start)};
}

// Webhook paths that carry their secret under any host, as the services and the chat servers
// people run themselves issue them: past "/hooks/catch/" (the account's id and the hook's
// secret), the key past "/trigger/<event>/with/key/", and a UUID or a random segment right after
// "/hook/" or "/hooks/" with the rest of the path after it (a bot's "…/bot/v2/hook/<uuid>", a chat
// server's "/hooks/<id>" and "/hooks/<id>/<token>").
constexpr std::u32string_view kCatchHooks = U"/hooks/catch/";
constexpr std::u32string_view kTrigger = U"/trigger/";
constexpr std::u32string_view kWithKey = U"/with/key/";
constexpr std::array<std::u32string_view, 2> kHooks{U"/hooks/", U"/hook/"};
// A segment drawn at random is this long at least, and holds a digit and a letter: names of hooks
// ("pre-commit", "post-receive") have no digit, a forge's ids ("/projects/42/hooks/17") no letter.
constexpr std::size_t kMinHookIdLength = 16;

bool ends_path_part(std::u32string_view in, std::size_t pos) {
    return pos == in.size() || is_terminator(in[pos]) || in[pos] == U'/' || in[pos] == U'?' || in[pos] == U'#';
}

// The end of the secret segment of a hook at `id`, or `id`.
std::size_t hook_id_end(std::u32string_view in, std::size_t id) {
    if (const std::size_t end = uuid_end(in, id); end > id && ends_path_part(in, end)) return end;
    const std::size_t end = run_of(in, id, is_ascii_alnum);
    const auto segment = in.substr(id, end - id);
    const bool random = segment.size() >= kMinHookIdLength && std::ranges::any_of(segment, is_digit) &&
                        !std::ranges::all_of(segment, is_digit);
    return random && ends_path_part(in, end) ? end : id;
}

// The secret part of a webhook path at `pos`, a "/".
std::optional<Secret> webhook_path_secret(std::u32string_view in, std::size_t pos) {
    const std::u32string_view rest = in.substr(pos);
    std::size_t start = pos;
    if (rest.starts_with(kCatchHooks)) {
        start = pos + kCatchHooks.size();
    } else if (rest.starts_with(kTrigger)) {
        const std::size_t event = pos + kTrigger.size();
        std::size_t event_end = event;
        while (event_end < in.size() && !ends_path_part(in, event_end)) ++event_end;
        if (event_end == event || !in.substr(event_end).starts_with(kWithKey)) return std::nullopt;
        start = event_end + kWithKey.size();
    } else if (const auto hooks = std::ranges::find_if(kHooks, [&](auto path) { return rest.starts_with(path); });
               hooks != kHooks.end()) {
        const std::size_t id = pos + hooks->size();
        if (hook_id_end(in, id) == id) return std::nullopt;
        // The path goes on with the hook's token, or a part of it; the query is the caller's.
        std::size_t end = id;
        while (end < in.size() && !is_terminator(in[end]) && in[end] != U'?' && in[end] != U'#') ++end;
        return Secret{id, end};
    } else {
        return std::nullopt;
    }
    if (start >= in.size() || is_terminator(in[start])) return std::nullopt;
    return Secret{start, next_terminator(in, start)};
}

bool is_address(std::u32string_view word) {
    if (word.size() > kMaxAddressLength) return false;
    const std::size_t at = word.find(U'@');
    if (at == std::u32string_view::npos || at == 0) return false;
    const std::u32string_view domain = word.substr(at + 1);
    if (domain.empty() || domain.find(U'@') != std::u32string_view::npos ||
        domain.find(U'.') == std::u32string_view::npos || domain.front() == U'.' || word.back() == U'.') {
        return false;
    }
    // A domain ends in a name ("com", "xn--p1ai"); a package version ("react@18.2.0",
    // "pkg@1.0.0-rc1") ends in a number.
    const char32_t top = domain[domain.rfind(U'.') + 1];
    return (top >= U'a' && top <= U'z') || (top >= U'A' && top <= U'Z');
}

}  // namespace

// "scheme://user:password@host": the user and the whole password go, the host stays, also when
// the password holds "/" or "@". An "@" further down a path ("https://host/pkg@1.0") is no user
// info: past the first "/" only a password (a ":" before that "/" that is no port) makes it one.
void redact_url_user_info(std::u32string_view in, std::u32string& out) {
    constexpr std::u32string_view kSchemeEnd = U"://";
    out.clear();
    out.reserve(in.size());
    ForwardFinder terminators(in, is_terminator);
    ForwardFinder at_signs(in, is_at_sign);
    ForwardFinder path_starts(in, is_path_start);
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t scheme_end = in.find(kSchemeEnd, i);
        if (scheme_end == std::u32string_view::npos) break;
        const std::size_t start = scheme_end + kSchemeEnd.size();
        out.append(in.substr(i, start - i));
        i = start;
        const std::size_t word_end = terminators.next(start);
        const std::size_t first_at = at_signs.next(start);
        if (first_at >= word_end || first_at == start) continue;
        const std::size_t first_slash = path_starts.next(start);
        if (first_slash < first_at) {
            const std::size_t colon = in.substr(start, first_slash - start).find(U':');
            if (colon == std::u32string_view::npos ||
                all_digits(in.substr(start + colon + 1, first_slash - start - colon - 1))) {
                continue;
            }
        }
        // The user info ends at the last "@" before the first "/" that follows an "@".
        const std::size_t host_slash = path_starts.next(first_at);
        std::size_t last_at = first_at;
        for (std::size_t at = at_signs.next(first_at + 1); at < std::min(host_slash, word_end);
             at = at_signs.next(at + 1)) {
            last_at = at;
        }
        append(out, kRedacted);
        i = last_at;
    }
    out.append(in.substr(std::min(i, in.size())));
}

void redact_tokens(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        std::optional<Secret> secret;
        if (i == 0 || !is_azure_secret_char(in[i - 1])) {
            if (const std::size_t end = azure_client_secret_end(in, i); end > i) secret = Secret{i, end};
        }
        if (!secret && (i == 0 || !is_token_char(in[i - 1]))) {
            secret = bearer_credential(in, i);
            if (!secret) secret = webhook_secret(in, i);
            if (!secret) secret = shaped_token(in, i);
        }
        if (!secret && in[i] == U'/') secret = webhook_path_secret(in, i);
        if (!secret) {
            out.push_back(in[i++]);
            continue;
        }
        out.append(in.substr(i, secret->start - i));  // a scheme word, a webhook's host and kind stay
        append(out, kRedacted);
        i = secret->end;
    }
}

void redact_addresses(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        if (!is_address_char(in[i])) {
            out.push_back(in[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < in.size() && is_address_char(in[end])) ++end;
        const std::u32string_view word = in.substr(i, end - i);
        // "user@host:path" is a copy or clone source over SSH (git@github.com:org/repo.git), not
        // an address.
        const bool ssh_source = end + 1 < in.size() && in[end] == U':' && !is_space(in[end + 1]);
        if (!ssh_source && is_address(word)) {
            append(out, kRedacted);
        } else {
            out.append(word);
        }
        i = end;
    }
}

}  // namespace tembrix::reports::detail
