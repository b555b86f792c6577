/*
 * Exercises the two stores that remember which verdict tooltips were dismissed, one kept in
 * QSettings and one in memory. The settings tests write through a store and then read the raw
 * value or build a new store over the same file, so both the stored form and its survival are
 * checked. Ids are compared exactly, by case and by blanks.
 */
#include "app/verdict_tooltips.hpp"

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace tembrix::app_ui {
namespace {

const QString key = QStringLiteral("Tembrix.dismissedVerdictTooltips");

// An INI file on disk, reopened for every read, so that a test sees what a later launch sees.
class SettingsFile : public ::testing::Test {
protected:
    std::shared_ptr<QSettings> open() const {
        return std::make_shared<QSettings>(dir_.filePath(QStringLiteral("tembrix.ini")), QSettings::IniFormat);
    }
    QVariant stored() const { return open()->value(key); }

    QTemporaryDir dir_;
};

TEST_F(SettingsFile, DismissalsAreStoredSortedWithoutDuplicatesAndSurviveARelaunch) {
    {
        // The end of this block destroys the store and its QSettings, whose destructor writes
        // pending changes before the file is read again.
        UserDefaultsVerdictTooltipDismissalStore store(open());
        EXPECT_FALSE(store.is_dismissed("watch"));
        store.dismiss("watch");
        EXPECT_TRUE(store.is_dismissed("watch"));
    }
    // A one-element list must come back as a list, not as a bare text.
    EXPECT_EQ(stored().toList(), QVariantList{QStringLiteral("watch")});
    EXPECT_TRUE(UserDefaultsVerdictTooltipDismissalStore(open()).is_dismissed("watch"));

    // Dismissed second yet listed first: the list is sorted by id, not by time.
    UserDefaultsVerdictTooltipDismissalStore(open()).dismiss("criticalRunaway");
    const QVariantList both{QStringLiteral("criticalRunaway"), QStringLiteral("watch")};
    EXPECT_EQ(stored().toList(), both);

    UserDefaultsVerdictTooltipDismissalStore(open()).dismiss("watch");
    EXPECT_EQ(stored().toList(), both);

    const UserDefaultsVerdictTooltipDismissalStore relaunched(open());
    EXPECT_TRUE(relaunched.is_dismissed("criticalRunaway"));
    EXPECT_TRUE(relaunched.is_dismissed("watch"));
    EXPECT_FALSE(relaunched.is_dismissed("Watch"));
    EXPECT_FALSE(relaunched.is_dismissed("suspect"));
}

TEST_F(SettingsFile, EachCallReadsTheSettingsAfresh) {
    const auto shared = open();
    const UserDefaultsVerdictTooltipDismissalStore store(shared);
    // Written behind the store's back after it was made; a store that cached the list at
    // construction would miss it.
    shared->setValue(key, QVariantList{QStringLiteral("probable")});
    EXPECT_TRUE(store.is_dismissed("probable"));
}

TEST_F(SettingsFile, AValueThatIsNotAListOfTextsCountsAsNoDismissalsAndIsReplaced) {
    // In the last value a single number spoils the whole list, so even its valid "watch" does not
    // count.
    const QVariant unreadable[] = {QStringLiteral("watch"), QVariant(42),
                                   QVariantList{QStringLiteral("watch"), QVariant(7)}};
    for (const auto& value : unreadable) {
        SCOPED_TRACE(value.toString().toStdString());
        const auto settings = open();
        settings->setValue(key, value);
        UserDefaultsVerdictTooltipDismissalStore store(settings);
        EXPECT_FALSE(store.is_dismissed("watch"));
        store.dismiss("suspect");
        // The new id replaces the unreadable value and is not merged with it: "watch" is not
        // rescued from the list.
        EXPECT_EQ(settings->value(key).toList(), QVariantList{QStringLiteral("suspect")});
        EXPECT_FALSE(store.is_dismissed("watch"));
    }
}

TEST(MemoryStore, RemembersDismissalsForItsLifetime) {
    MemoryVerdictTooltipDismissalStore store;
    EXPECT_FALSE(store.is_dismissed("watch"));
    store.dismiss("watch");
    store.dismiss("watch");
    EXPECT_TRUE(store.is_dismissed("watch"));
    EXPECT_FALSE(store.is_dismissed("watch "));
}

}  // namespace
}  // namespace tembrix::app_ui
