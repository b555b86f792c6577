/*
 * Converts an argument list to the value of an Exec key and back, and collects the main group's
 * keys from a desktop file's text. Writing quotes each argument first and escapes the joined line
 * second; reading removes the string escapes first and splits and unquotes second, so the layers
 * come off in reverse order. desktop_entry_group leaves values escaped because exec_arguments_of
 * does the unescaping itself; unescaping in both places would eat backslashes. The functions share
 * no state and work on text alone.
 */
#include "lifecycle/desktop_entry.hpp"

namespace tembrix::app_ui {

namespace {

// Tab, line feed and carriage return pass because escaped_string_value has an escape for each of
// them; the other control characters have none.
bool is_forbidden_control(char16_t c) {
    return (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0x7f;
}

// Inside double quotes only these four need a backslash.
bool needs_quote_escape(char16_t c) {
    return c == u'"' || c == u'`' || c == u'$' || c == u'\\';
}

// The first layer: a$b 5% becomes "a\$b 5%%", quotes included. An empty argument becomes "", which
// exec_arguments_of reads back as an empty argument.
QString quoted_argument(const QString& argument) {
    QString out;
    out.reserve(argument.size() + 2);
    out += u'"';
    for (const QChar ch : argument) {
        const char16_t c = ch.unicode();
        if (needs_quote_escape(c)) {
            out += u'\\';
            out += ch;
        } else if (c == u'%') {
            out += u"%%";
        } else {
            out += ch;
        }
    }
    out += u'"';
    return out;
}

// The second layer doubles the backslashes the first one added, so a dollar sign that left
// quoted_argument as \$ stands in the file as \\$.
QString escaped_string_value(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case u'\\': out += u"\\\\"; break;
        case u'\n': out += u"\\n"; break;
        case u'\t': out += u"\\t"; break;
        case u'\r': out += u"\\r"; break;
        default: out += ch; break;
        }
    }
    return out;
}

// "%%" stands for one "%"; other field codes are left as they are.
QString without_percent_escapes(const QString& argument) {
    QString out;
    out.reserve(argument.size());
    for (qsizetype i = 0; i < argument.size(); ++i) {
        out += argument[i];
        // Pairs are taken from the left: %%% gives %%, because the third sign has no partner.
        if (argument[i] == u'%' && i + 1 < argument.size() && argument[i + 1] == u'%') {
            ++i;
        }
    }
    return out;
}

}  // namespace

// One forbidden character fails the whole list, so no partial command comes out. An empty list
// gives an empty value.
std::expected<QString, QString> exec_value_for(const QStringList& arguments) {
    QStringList quoted;
    for (const QString& argument : arguments) {
        for (const QChar ch : argument) {
            if (is_forbidden_control(ch.unicode())) {
                return std::unexpected(QStringLiteral("it contains a control character"));
            }
        }
        quoted.push_back(quoted_argument(argument));
    }
    return escaped_string_value(quoted.join(u' '));
}

QString unescape_string_value(QStringView value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[i + 1];
        switch (next.unicode()) {
        case u's': out += u' '; break;
        case u'n': out += u'\n'; break;
        case u't': out += u'\t'; break;
        case u'r': out += u'\r'; break;
        case u'\\': out += u'\\'; break;
        default:
            out += value[i];
            out += next;
            break;
        }
        // Skips the character after the backslash, so the file text \\n yields a backslash and an
        // n, not a line feed.
        ++i;
    }
    return out;
}

// The file text "a\\$b" c is first unescaped to "a\$b" c and then split into a$b and c.
std::optional<QStringList> exec_arguments_of(QStringView value) {
    const QString line = unescape_string_value(value);
    QStringList arguments;
    QString current;
    bool in_argument = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar ch = line[i];
        if (ch == u' ' || ch == u'\t') {
            if (in_argument) {
                arguments.push_back(without_percent_escapes(current));
                current.clear();
                in_argument = false;
            }
            continue;
        }
        // Set before anything is added to current, so that "" still counts as an argument. Quoted
        // and bare pieces that touch form one argument: a"b c"d gives ab cd.
        in_argument = true;
        if (ch == u'\\' && i + 1 < line.size()) {
            // Outside quotes a backslash takes the next character as it is, as a shell does.
            current += line[++i];
            continue;
        }
        if (ch != u'"') {
            current += ch;
            continue;
        }
        bool closed = false;
        for (++i; i < line.size(); ++i) {
            const QChar inner = line[i];
            if (inner == u'"') {
                closed = true;
                break;
            }
            // Before any other character the backslash is ordinary text here, so "a\b" keeps it.
            if (inner == u'\\' && i + 1 < line.size() && needs_quote_escape(line[i + 1].unicode())) {
                current += line[++i];
                continue;
            }
            current += inner;
        }
        if (!closed) {
            return std::nullopt;
        }
    }
    // The last argument has no blank after it to end it in the loop.
    if (in_argument) {
        arguments.push_back(without_percent_escapes(current));
    }
    return arguments;
}

std::map<QString, QString> desktop_entry_group(QStringView text) {
    std::map<QString, QString> keys;
    bool in_main_group = false;
    for (QStringView line : text.tokenize(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            // The header must match exactly. If the group appears twice, the keys of both parts
            // land in the same map.
            in_main_group = line == u"[Desktop Entry]";
            continue;
        }
        if (!in_main_group) {
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Skips lines without an equals sign and lines with nothing before it.
        if (equals <= 0) {
            continue;
        }
        QStringView raw_value = line.sliced(equals + 1);
        // Blanks around the key and before the value are dropped, so "Exec = x" gives Exec and x;
        // blanks after the value stay part of it.
        while (raw_value.startsWith(u' ') || raw_value.startsWith(u'\t')) {
            raw_value = raw_value.sliced(1);
        }
        keys[line.first(equals).trimmed().toString()] = raw_value.toString();
    }
    return keys;
}

}  // namespace tembrix::app_ui
