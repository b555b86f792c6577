#include "app/verdict_tooltips.hpp"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <set>
#include <utility>

namespace tembrix::app_ui {
namespace {

QString settings_key() {
    return QString::fromUtf8(UserDefaultsVerdictTooltipDismissalStore::key.data(),
                             static_cast<qsizetype>(UserDefaultsVerdictTooltipDismissalStore::key.size()));
}

QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The stored ids. Anything but a list of texts counts as no dismissals; the next dismissal
// overwrites it.
std::set<std::string> read_dismissed(const QSettings& defaults) {
    const auto value = defaults.value(settings_key());
    QStringList texts;
    if (value.typeId() == QMetaType::QStringList) {
        texts = value.toStringList();
    } else if (value.typeId() == QMetaType::QVariantList) {
        const auto list = value.toList();
        const bool all_texts = std::ranges::all_of(list, [](const QVariant& element) {
            return element.typeId() == QMetaType::QString;
        });
        if (!all_texts) return {};
        for (const auto& element : list) texts.push_back(element.toString());
    } else {
        return {};
    }
    std::set<std::string> ids;
    for (const auto& text : texts) ids.insert(text.toStdString());
    return ids;
}

}  // namespace

UserDefaultsVerdictTooltipDismissalStore::UserDefaultsVerdictTooltipDismissalStore(std::shared_ptr<QSettings> defaults)
    : defaults_(std::move(defaults)) {}

bool UserDefaultsVerdictTooltipDismissalStore::is_dismissed(std::string_view id) const {
    return read_dismissed(*defaults_).contains(std::string(id));
}

void UserDefaultsVerdictTooltipDismissalStore::dismiss(std::string_view id) {
    auto ids = read_dismissed(*defaults_);
    ids.emplace(id);
    // A QVariantList rather than a QStringList: the INI format writes a one-element string
    // list as a bare string, which would read back as "not a list" and lose the dismissal.
    QVariantList stored;
    for (const auto& each : ids) stored.push_back(to_qstring(each));  // std::set: ascending
    defaults_->setValue(settings_key(), stored);
}

bool MemoryVerdictTooltipDismissalStore::is_dismissed(std::string_view id) const {
    return dismissed_ids_.contains(id);
}

void MemoryVerdictTooltipDismissalStore::dismiss(std::string_view id) { dismissed_ids_.emplace(id); }

}  // namespace tembrix::app_ui
