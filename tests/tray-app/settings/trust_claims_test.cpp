// The five claim cards from the engine's trust block: titles, claims, evidence and the one
// button, including empty and short lists and a block that does not read.
#include "trust_claims.hpp"

#include "app/qml_values.hpp"
#include "backend/scenario_library.hpp"

#include <QtTest>
#include "qt_test_main.hpp"

using tembrix::app_ui::evidence_line;
using tembrix::app_ui::ScenarioLibrary;
using tembrix::app_ui::shows_claim_action;
using tembrix::app_ui::trust_claims;
using tembrix::app_ui::TrustAccessRules;
using tembrix::app_ui::TrustAccessSnapshot;

namespace {

// All three lists are overwritten, so an argument left out means an empty list and not the
// fixture's own entries. The other fields, such as the scope sentences and the paths, stay as in
// the fixture.
TrustAccessSnapshot trust_with(std::vector<std::string> does_not_do, std::vector<std::string> files_read = {},
                               std::vector<std::string> network = {}) {
    TrustAccessSnapshot trust = ScenarioLibrary::all_clear().trust_access;
    trust.does_not_do = std::move(does_not_do);
    trust.files_read_last_pass = std::move(files_read);
    trust.recent_network_calls = std::move(network);
    return trust;
}

}  // namespace

// Lets the snapshot be stored in a QVariant, which the trust column of the test table needs. The
// macro specialises a Qt template, so it has to stand outside the unnamed namespace and ahead of
// its first use.
Q_DECLARE_METATYPE(TrustAccessSnapshot)

class TrustClaimsTest : public QObject {
    Q_OBJECT

private slots:
    void cards_in_order_with_headings() {
        const auto claims = trust_claims(ScenarioLibrary::all_clear().trust_access);
        QStringList titles;
        QStringList verify_titles;
        QStringList actions;
        // Gathers one field across the cards so that whole lists can be compared. A card that is
        // missing, added or moved then fails at once. An empty action title marks a card without a
        // button.
        for (const auto& claim : claims) {
            titles << claim.title;
            verify_titles << claim.verify_title;
            actions << claim.action_title;
        }
        QCOMPARE(titles, (QStringList{"Processes sampled", "Files read", "Files written", "Network calls",
                                      "What Tembrix does not do"}));
        QCOMPARE(verify_titles, (QStringList{"Verify this", "Files from the latest sampling pass",
                                             "Local write locations", "Recent network calls", "Negative commitments"}));
        QCOMPARE(actions, (QStringList{"", "", "Open Data Dir", "", ""}));
        // Indexing is in range here because the title comparison above has already returned unless
        // there were exactly five cards.
        QCOMPARE(claims[0].verify_lines,
                 QStringList{"Open the system monitor (or top) and compare Tembrix rows against same-user "
                             "processes; Tembrix does not require root."});
    }

    void claims_and_evidence_data() {
        // Qt Test pairs this function with claims_and_evidence by its name. The column names and
        // types must match what is fetched there, and card is the zero-based position in the list
        // from trust_claims.
        QTest::addColumn<TrustAccessSnapshot>("trust");
        QTest::addColumn<int>("card");
        QTest::addColumn<QString>("claim");
        QTest::addColumn<QStringList>("lines");

        const auto fixture = ScenarioLibrary::all_clear().trust_access;
        QTest::newRow("processes: the engine's scope")
            << fixture << 0
            << "Same-user running processes only; a program's environment and start folder are read to start it "
               "again as it was, and its output then goes to a log in the data directory."
            << QStringList{"Open the system monitor (or top) and compare Tembrix rows against same-user processes; "
                           "Tembrix does not require root."};
        // The expected order is data directory, config file, artifacts, logs. The window test
        // relies on the same order on screen.
        QTest::newRow("files written: the four locations in order")
            << fixture << 2 << "Local Tembrix data under ~/.local/share/tembrix and ~/.config/tembrix."
            << QStringList{"~/.local/share/tembrix",
                           "~/.config/tembrix/config.json",
                           "~/.local/share/tembrix/artifacts",
                           "~/.local/share/tembrix/logs"};
        QTest::newRow("files read: empty list keeps the claim")
            << trust_with({}) << 1 << "Executable paths and workspace markers; never source file contents."
            << QStringList{};
        // The calls become evidence lines unchanged, while the claim stays the fixture's network
        // sentence even though calls are listed.
        QTest::newRow("network: recent calls") << trust_with({}, {}, {"GET a", "GET b"}) << 3
                                               << "No network access; everything stays on this computer."
                                               << QStringList{"GET a", "GET b"};
        // This card's claim is built from the list itself, so unlike the files-read card it has no
        // sentence left when the list is empty.
        QTest::newRow("does not do: empty") << trust_with({}) << 4 << "" << QStringList{};
        QTest::newRow("does not do: two joined by one space")
            << trust_with({"No telemetry.", "No cloud sync."}) << 4 << "No telemetry. No cloud sync."
            << QStringList{"No telemetry.", "No cloud sync."};
    }

    void claims_and_evidence() {
        QFETCH(TrustAccessSnapshot, trust);
        QFETCH(int, card);
        const auto claims = trust_claims(trust);
        // Must come before the indexing below, which is unchecked: card goes up to 4.
        QCOMPARE(claims.size(), std::size_t{5});
        // QTEST fetches the expected value from the named column of the current row, so claim and
        // lines need no QFETCH of their own.
        QTEST(claims[static_cast<std::size_t>(card)].claim, "claim");
        QTEST(claims[static_cast<std::size_t>(card)].verify_lines, "lines");
    }

    void evidence_lines_have_a_bullet() {
        QCOMPARE(evidence_line("No telemetry."), QString::fromUtf8("\u2022 No telemetry."));
        // An empty line still gets its bullet and the space after it; the function does not filter
        // blanks.
        QCOMPARE(evidence_line(""), QString::fromUtf8("\u2022 "));
    }

    void button_needs_title_and_action_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("has_action");
        QTest::addColumn<bool>("shown");
        // The rows cover all four combinations. The button is shown only when there is a title and
        // also an action to run.
        QTest::newRow("both") << "Open Data Dir" << true << true;
        QTest::newRow("title without action") << "Open Data Dir" << false << false;
        QTest::newRow("action without title") << "" << true << false;
        QTest::newRow("neither") << "" << false << false;
    }

    void button_needs_title_and_action() {
        QFETCH(QString, title);
        QFETCH(bool, has_action);
        QTEST(shows_claim_action(title, has_action), "shown");
    }

    void qml_values_read_back_and_bad_blocks_show_empty_claims() {
        // Takes the route QML uses: the snapshot becomes a QML value, is read back, and the cards
        // come out as maps with camel-case keys such as verifyLines.
        const QVariantList cards =
            TrustAccessRules::claims(tembrix::app_ui::to_qml(ScenarioLibrary::all_clear().trust_access));
        QCOMPARE(cards.size(), 5);
        QCOMPARE(cards[4].toMap().value("claim").toString(),
                 QString("No telemetry. No analytics. No cloud sync. No background uploads."));
        QCOMPARE(cards[2].toMap().value("verifyLines").toStringList().size(), 4);

        // Not a trust block: the cards keep their titles and show no engine text.
        const QVariantList bad = TrustAccessRules::claims(QVariantMap{{"processScope", 3}});
        QCOMPARE(bad.size(), 5);
        QCOMPARE(bad[0].toMap().value("title").toString(), QString("Processes sampled"));
        QCOMPARE(bad[0].toMap().value("claim").toString(), QString());
    }
};

TEMBRIX_QTEST_MAIN(TrustClaimsTest)
#include "trust_claims_test.moc"
