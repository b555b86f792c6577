/*
 * Reads the version string out of a JSON release manifest: parse_release_version reports each
 * defect as an error, while bundle_app_version applies it to the embedded manifest and ends the
 * process if that fails.
 */
#include "support_bundle/release_version.hpp"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "support_bundle/release_manifest.hpp"

namespace tembrix::support_bundle {

namespace {

constexpr std::string_view kManifestDefect = "release/current.json must expose the support bundle app version";

std::string load_embedded_version() {
    auto version = parse_release_version(kEmbeddedReleaseManifest);
    if (!version) {
        std::fprintf(stderr, "Error: %s\n", version.error().to_string().c_str());
        std::abort();
    }
    return *std::move(version);
}

}  // namespace

Result<std::string> parse_release_version(std::string_view manifest) {
    const auto fail = [](std::string cause) {
        return std::unexpected(Error(std::move(cause)).context(std::string(kManifestDefect)));
    };
    nlohmann::json parsed;
    // The parser throws on malformed JSON; the exception is turned into an error here so that
    // callers deal with a Result only.
    try {
        parsed = nlohmann::json::parse(manifest);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("parsing release/current.json: ") + e.what());
    }
    const auto version = parsed.is_object() ? parsed.find("version") : parsed.end();
    if (!parsed.is_object() || version == parsed.end() || !version->is_string()) {
        return fail("parsing release/current.json: missing string member `version`");
    }
    const auto& text = version->get_ref<const std::string&>();
    // Trimming serves the test only: " 1.2 " is returned with its spaces, "  " is refused.
    if (text::trim_unicode(text).empty()) return fail("release/current.json version must be non-empty");
    return text;
}

const std::string& bundle_app_version() {
    // A function-local static is initialised once, even with several threads calling, so the
    // returned reference stays valid afterwards.
    static const std::string version = load_embedded_version();
    return version;
}

}  // namespace tembrix::support_bundle
