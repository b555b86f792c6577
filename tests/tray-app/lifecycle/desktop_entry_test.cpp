// Reading Exec values and the main group as other tools write them, and refusing what no
// desktop file can carry.
#include "lifecycle/desktop_entry.hpp"

#include <QtTest>
#include "qt_test_main.hpp"

using tembrix::app_ui::desktop_entry_group;
using tembrix::app_ui::exec_arguments_of;
using tembrix::app_ui::exec_value_for;
using tembrix::app_ui::unescape_string_value;

// Covers both directions between a command line and an Exec value, plus the reader of the main
// group. Reading undoes two layers of escaping, first that of desktop-file strings and then that
// of quoted arguments, which is why many rows carry doubled backslashes.
class DesktopEntryTest : public QObject {
    Q_OBJECT

private slots:
    // Values as they stand in files, escapes and all (raw strings keep the backslashes visible).
    void reads_exec_values_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("plain words") << R"(tembrix --flag value)" << QStringList{"tembrix", "--flag", "value"};
        QTest::newRow("quoted with space") << R"("/opt/My Apps/x" y)" << QStringList{"/opt/My Apps/x", "y"};
        // Four backslashes become two as a string value, and those two become one inside the
        // quotes.
        QTest::newRow("backslash takes four") << R"("a\\\\b")" << QStringList{R"(a\b)"};
        // The string layer turns the two backslashes into one, which then escapes the dollar sign
        // within the quotes.
        QTest::newRow("dollar takes two") << R"("a\\$b")" << QStringList{"a$b"};
        QTest::newRow("escaped quote and backtick") << R"("say \\"hi\\" \\`x\\`")" << QStringList{R"(say "hi" `x`)"};
        QTest::newRow("doubled percent") << R"("100%%" %%)" << QStringList{"100%", "%"};
        // Only the doubled percent is reduced; a field code passes through for the caller to deal
        // with.
        QTest::newRow("field code kept") << R"(viewer %f)" << QStringList{"viewer", "%f"};
        QTest::newRow("string escapes") << R"("a\sb\tc\nd")" << QStringList{"a b\tc\nd"};
        // Quotes make an argument even with nothing between them, so this gives two arguments, the
        // second one empty.
        QTest::newRow("empty quoted argument") << R"(x "")" << QStringList{"x", ""};
        // Quotes do not end a word: the three touching pieces join into one argument, and the
        // blank inside the quotes stays.
        QTest::newRow("quotes inside a word") << R"(a"b c"d)" << QStringList{"ab cd"};
        QTest::newRow("repeated blanks") << "a   b\t c" << QStringList{"a", "b", "c"};
        // An empty value parses successfully to an empty list, unlike an open quote, which gives
        // no result at all.
        QTest::newRow("empty value") << "" << QStringList{};
    }

    void reads_exec_values() {
        QFETCH(QString, value);
        QFETCH(QStringList, arguments);
        const auto parsed = exec_arguments_of(value);
        QVERIFY(parsed.has_value());
        QCOMPARE(*parsed, arguments);
    }

    void open_quote_is_no_command() {
        const QString never_closed = "\"/opt/Tembrix.app/x";
        // The string layer leaves one backslash before the last quote, so that quote is a literal
        // character and the argument never closes.
        const QString closing_quote_escaped = R"("a\\")";
        QVERIFY(!exec_arguments_of(never_closed).has_value());
        QVERIFY(!exec_arguments_of(closing_quote_escaped).has_value());
    }

    void unknown_string_escape_stays_as_written() {
        // Neither the unknown \q nor the lone backslash at the end is dropped or changed.
        const QString value = R"(a\qb\)";
        QCOMPARE(unescape_string_value(value), value);
    }

    void writes_every_argument_quoted() {
        const auto value = exec_value_for({"/opt/Tembrix.app/x", "--a b"});
        QVERIFY(value.has_value());
        const QString expected = R"("/opt/Tembrix.app/x" "--a b")";
        QCOMPARE(*value, expected);
    }

    void refuses_control_characters_data() {
        QTest::addColumn<QString>("argument");
        // Built from a QChar, because a NUL in a plain literal would end the string before the x.
        QTest::newRow("NUL") << QString(QChar(0)) + "x";
        QTest::newRow("escape") << QString("a\x1b[0mb");
        QTest::newRow("delete") << QString("a\x7f");
    }

    void refuses_control_characters() {
        QFETCH(QString, argument);
        QVERIFY(!exec_value_for({"/opt/x", argument}).has_value());
    }

    void reads_only_the_main_group() {
        // The group ends at the next header, not at the blank line. The header may end in a
        // carriage return, blanks around the key and the value are trimmed, and a line without an
        // equals sign is skipped.
        const QString text = "# comment\n"
                             "[Desktop Entry]\r\n"
                             "Name = Tembrix\n"
                             "Exec=first\n"
                             "\n"
                             "Exec=  \"/opt/x\"\n"
                             "broken line\n"
                             "[Desktop Action quit]\n"
                             "Exec=other\n"
                             "Hidden=true\n";
        const auto keys = desktop_entry_group(text);
        // Name and Exec remain: the later Exec replaces the first, and the keys of the action
        // group stay out.
        QCOMPARE(keys.size(), std::size_t{2});
        QCOMPARE(keys.at("Name"), QString("Tembrix"));
        QCOMPARE(keys.at("Exec"), QString("\"/opt/x\""));
    }
};

TEMBRIX_QTEST_GUILESS_MAIN(DesktopEntryTest)
#include "desktop_entry_test.moc"
