/*
 * Ties together the stored update settings, an update framework and the integrity status of the
 * last feed. The constructor loads the settings and, in an eligible runtime, creates the
 * framework's controller with a delegate. Callbacks return through that delegate to the two
 * handlers, which change the status and emit state_changed. Without a controller, settings can
 * still be saved and a requested check does nothing.
 */
#include "updater/updater_controller.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>
#include <vector>

namespace tembrix::app_ui {

namespace {

constexpr qsizetype fingerprint_keep = 8;
constexpr auto verified_without_key_text = "skipped";
constexpr auto verified_unknown_key_text = "unknown";

// Offsets of the user-perceived characters (extended grapheme clusters) of a text, 0 and its
// length included; none when ICU cannot make its iterator. ICU rather than QTextBoundaryFinder:
// Qt 6.4 pairs regional indicators wrongly after an emoji sequence, cutting flags in half.
std::optional<std::vector<qsizetype>> grapheme_boundaries(const QString& text) {
    // Aliases the text's UTF-16 buffer without copying it, so the text has to outlive this object.
    // Offsets therefore count UTF-16 units and can index the QString directly.
    const icu::UnicodeString unicode(false, reinterpret_cast<const char16_t*>(text.utf16()),
                                     static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) {
        return std::nullopt;
    }
    iterator->setText(unicode);
    std::vector<qsizetype> boundaries;
    for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next()) {
        boundaries.push_back(at);
    }
    return boundaries;
}

}  // namespace

UpdaterController::UpdaterController(UpdaterPreferences preferences, const UpdaterRuntime& runtime,
                                     UpdateFramework& framework, QObject* parent)
    : QObject(parent),
      version_summary_(UpdaterVersionSummary::from_info(runtime.info)),
      preferences_(std::move(preferences)) {
    // Loaded before the eligibility check, so the stored settings are there even when updates stay
    // off.
    settings_ = preferences_.load();
    if (!is_updater_eligible_runtime(runtime)) {
        return;
    }
    update_delegate_ = std::make_shared<UpdateDelegate>(this);
    updater_controller_ = framework.make_standard_updater_controller(true, update_delegate_);
    // A framework may return no controller; the object then drops the delegate and stays as it
    // would in a runtime that is not eligible.
    if (!updater_controller_) {
        update_delegate_.reset();
        return;
    }
    StandardUpdater& updater = updater_controller_->updater();
    updater.set_automatically_checks_for_updates(settings_.automatic_checks_enabled);
    updater.set_automatically_downloads_updates(settings_.automatic_downloads_enabled);
    is_enabled_ = true;

    const QVariant key = runtime.info.value(QString::fromLatin1(update_public_key_key));
    // A missing key or one of another type leaves the fingerprint unset, and
    // handle_did_finish_loading then uses a fallback word.
    if (key.typeId() == QMetaType::QString) {
        trusted_update_key_fingerprint_ = short_fingerprint(key.toString());
    }
}

UpdaterController::~UpdaterController() = default;

UpdaterController& UpdaterController::shared() {
    // Declared before the controller because statics are destroyed in reverse order: the framework
    // outlives the controller that was made from it.
    static NoUpdateFramework framework;
    static UpdaterController controller(UpdaterPreferences::standard(), UpdaterRuntime::current(), framework);
    return controller;
}

void UpdaterController::save(const UpdaterSettings& settings) {
    UpdaterSettings next = settings;
    // Automatic downloads depend on automatic checks: a request with checks off and downloads on
    // is stored with both off.
    next.automatic_downloads_enabled = settings.automatic_checks_enabled && settings.automatic_downloads_enabled;
    // Compared after that adjustment, so a request that comes down to the current settings emits
    // no signal, though it is still written to the preferences.
    const bool changed = !(next == settings_);
    settings_ = next;
    preferences_.save(settings_);
    if (updater_controller_) {
        StandardUpdater& updater = updater_controller_->updater();
        updater.set_automatically_checks_for_updates(settings_.automatic_checks_enabled);
        updater.set_automatically_downloads_updates(settings_.automatic_downloads_enabled);
    }
    if (changed) {
        emit state_changed();
    }
}

void UpdaterController::check_for_updates() {
    if (updater_controller_) {
        updater_controller_->check_for_updates();
    }
}

QString UpdaterController::update_integrity_kind() const {
    struct Word {
        QString operator()(const UpdateIntegrityStatus::Verified&) const { return QStringLiteral("verified"); }
        QString operator()(const UpdateIntegrityStatus::ValidationFailed&) const {
            return QStringLiteral("validationFailed");
        }
        QString operator()(const UpdateIntegrityStatus::NeverChecked&) const { return QStringLiteral("neverChecked"); }
    };
    // std::visit needs an overload for each alternative, so a new status fails to compile until it
    // gets a word here.
    return std::visit(Word{}, update_integrity_.value);
}

QDateTime UpdaterController::update_integrity_last_checked() const {
    struct LastChecked {
        std::optional<QDateTime> operator()(const UpdateIntegrityStatus::Verified& status) const {
            return status.last_checked;
        }
        std::optional<QDateTime> operator()(const UpdateIntegrityStatus::ValidationFailed& status) const {
            return status.last_checked;
        }
        std::optional<QDateTime> operator()(const UpdateIntegrityStatus::NeverChecked&) const { return std::nullopt; }
    };
    // A status without a date, NeverChecked included, gives an invalid QDateTime.
    return std::visit(LastChecked{}, update_integrity_.value).value_or(QDateTime());
}

void UpdaterController::handle_did_finish_loading(const UpdateFeed& feed, std::optional<QDateTime> last_checked) {
    // A code other than 0, 1 or 2 leaves this status as constructed, and it then replaces the
    // earlier result.
    UpdateIntegrityStatus next;
    switch (feed.signature_validation_code) {
    // Codes 0 and 1 both give Verified; they differ only in the word used when there is no key
    // fingerprint, "skipped" for 0 and "unknown" for 1.
    case 0:
        next.value = UpdateIntegrityStatus::Verified{
            trusted_update_key_fingerprint_.value_or(QString::fromLatin1(verified_without_key_text)), last_checked};
        break;
    case 1:
        next.value = UpdateIntegrityStatus::Verified{
            trusted_update_key_fingerprint_.value_or(QString::fromLatin1(verified_unknown_key_text)), last_checked};
        break;
    case 2:
        next.value = UpdateIntegrityStatus::ValidationFailed{last_checked};
        break;
    default:
        break;
    }
    if (next == update_integrity_) {
        return;
    }
    update_integrity_ = std::move(next);
    emit state_changed();
}

void UpdaterController::handle_update_error(const UpdateError&, std::optional<QDateTime> last_checked) {
    // An error changes only a Verified status. NeverChecked stays as it is, and an earlier
    // ValidationFailed keeps its own date.
    if (!std::holds_alternative<UpdateIntegrityStatus::Verified>(update_integrity_.value)) {
        return;
    }
    update_integrity_.value = UpdateIntegrityStatus::ValidationFailed{last_checked};
    emit state_changed();
}

QString UpdaterController::short_fingerprint(const QString& key) {
    const QString trimmed = key.trimmed();
    const std::optional<std::vector<qsizetype>> boundaries = grapheme_boundaries(trimmed);
    // Without character boundaries the key is shown whole rather than cut mid-character.
    if (!boundaries || boundaries->empty()) {
        return trimmed;
    }
    // The boundaries include both ends, so n characters have n + 1 entries; an empty text has the
    // single entry 0 and counts no characters.
    const auto characters = static_cast<qsizetype>(boundaries->size()) - 1;
    // Shortening starts at 17 characters, the first length at which the two ends of 8 leave
    // something out between them.
    if (characters < 2 * fingerprint_keep + 1) {
        return trimmed;
    }
    // For a key of 44 characters the head ends at boundary 8 and the tail starts at boundary 36,
    // which gives 8 characters, an ellipsis and 8 more.
    const qsizetype head_end = (*boundaries)[fingerprint_keep];
    const qsizetype tail_start = (*boundaries)[characters - fingerprint_keep];
    return trimmed.first(head_end) + QChar(0x2026) + trimmed.sliced(tail_start);
}

void UpdateDelegate::did_finish_loading(const StandardUpdater& updater, const UpdateFeed& feed) {
    // The framework may hold the delegate longer than the controller lives; a callback that comes
    // after that is dropped here.
    if (owner.isNull()) {
        return;
    }
    owner->handle_did_finish_loading(feed, updater.last_update_check_date());
}

// Finding an update says nothing new about the feed's signature, so the status is left alone.
void UpdateDelegate::did_find_valid_update(const StandardUpdater&) {}

void UpdateDelegate::did_abort_with_error(const StandardUpdater& updater, const UpdateError& error) {
    if (owner.isNull()) {
        return;
    }
    // The date is read from the updater during the callback, so the status carries the updater's
    // last check as of this error.
    owner->handle_update_error(error, updater.last_update_check_date());
}

}  // namespace tembrix::app_ui
