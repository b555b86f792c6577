#include "app/verdict_tooltips.hpp"

#include "models/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tembrix::app_ui {
namespace {

constexpr auto resource_name = "VerdictTooltips.txt";
// The bundle directory of the app's own resources, and the copy compiled into the program,
// which is what a build without that directory finds.
constexpr auto resource_bundle_name = "TembrixUI_TembrixUIApp.bundle";
constexpr auto compiled_resource = ":/tembrix/VerdictTooltips.txt";

constexpr std::array<std::string_view, 4> required_keys{"title", "meaning", "wrong", "posture"};

// Bytes of the newline character that starts at `at`, or 0. Each newline character is a line
// separator of its own, so "\r\n" separates twice.
std::size_t newline_length(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x0A && c <= 0x0D) return 1;
    const auto rest = text.substr(at);
    if (rest.starts_with("\xC2\x85")) return 2;                                    // U+0085
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;  // U+2028/9
    return 0;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (const auto length = newline_length(text, at); length > 0) {
            lines.push_back(text.substr(start, at - start));
            at += length;
            start = at;
        } else {
            ++at;
        }
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Spaces and tabs, not line breaks: the separators of general category Zs and U+0009.
bool is_horizontal_space(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

std::string_view trim_horizontal(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        auto next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (!is_horizontal_space(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        auto previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (!is_horizontal_space(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

class SectionReader {
public:
    void read_line(std::string_view raw) {
        // Unicode White_Space is exactly the set of spaces and line breaks trimmed here.
        const auto line = trim(raw);
        if (line.empty()) return;
        // The header test comes first, so "[a=b]" names a section "a=b".
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            close_section();
            id_ = std::string(line.substr(1, line.size() - 2));
            fields_.clear();
            return;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return;
        fields_.insert_or_assign(std::string(trim_horizontal(line.substr(0, equals))),
                                 std::string(trim_horizontal(line.substr(equals + 1))));
    }

    // An incomplete section is dropped, so an earlier complete one with the same id stays.
    void close_section() {
        if (!id_ || fields_.empty()) return;
        for (const auto key : required_keys) {
            if (!fields_.contains(key)) return;
        }
        result_.tooltips.insert_or_assign(*id_, VerdictTooltip{*id_, field("title"), field("meaning"),
                                                               field("wrong"), field("posture")});
    }

    [[nodiscard]] VerdictTooltipCatalog take() { return std::move(result_); }

private:
    [[nodiscard]] std::string field(std::string_view key) const { return fields_.find(key)->second; }

    std::optional<std::string> id_;
    std::map<std::string, std::string, std::less<>> fields_;
    VerdictTooltipCatalog result_;
};

bool readable_file(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

// The first readable copy of the resource: in the bundle's resource directory (its resource
// bundle first), then in a resource bundle beside the bundle, then the compiled-in copy.
QString bundled_tooltip_path() {
    QDir executable_dir(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString());
    std::vector<QString> candidates;
    if (executable_dir.dirName() == QLatin1String("MacOS") && executable_dir.cdUp()
        && executable_dir.dirName() == QLatin1String("Contents")) {
        const QDir resources(executable_dir.filePath(QStringLiteral("Resources")));
        candidates.push_back(resources.filePath(QLatin1String(resource_bundle_name)) + u'/' + QLatin1String(resource_name));
        candidates.push_back(resources.filePath(QLatin1String(resource_name)));
        executable_dir.cdUp();
        candidates.push_back(executable_dir.filePath(QLatin1String(resource_bundle_name)) + u'/'
                             + QLatin1String(resource_name));
    }
    for (const auto& candidate : candidates) {
        if (readable_file(candidate)) return candidate;
    }
    return QString::fromLatin1(compiled_resource);
}

bool is_valid_utf8(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U8_NEXT(data, at, length, c);
        if (c < 0) return false;
    }
    return true;
}

// A missing, unreadable or ill-formed resource leaves the explanations out, silently: the
// app works without them.
VerdictTooltipCatalog load_bundled() {
    QFile file(bundled_tooltip_path());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const auto bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || !is_valid_utf8(bytes)) return {};
    return VerdictTooltipCatalog::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace

const VerdictTooltipCatalog& VerdictTooltipCatalog::bundled() {
    static const VerdictTooltipCatalog catalog = load_bundled();
    return catalog;
}

VerdictTooltipCatalog VerdictTooltipCatalog::parse(std::string_view text) {
    SectionReader reader;
    for (const auto line : split_lines(text)) reader.read_line(line);
    reader.close_section();
    return reader.take();
}

}  // namespace tembrix::app_ui
