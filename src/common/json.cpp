/*
 * Turns JSON text into nlohmann documents under stricter rules, and turns such documents back into
 * text. Reading goes through one template whose parse callback watches containers and keys while
 * the parser runs; it stops a bad document by throwing, and the throw becomes an Error before the
 * result is returned. Writing walks a document recursively and appends to one string, using the
 * same string and float formatting that quote and format_float offer on their own. No state is
 * kept between calls.
 */
#include "common/json.hpp"
#include "common/json_depth.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"

namespace tembrix::json {

namespace {

// Thrown from the parse callback, whose bool result can only keep or drop a value, so an exception
// is what ends the parse early. It is caught in parse_with_duplicate_check and does not reach
// callers.
class DuplicateKey : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ends the parse as soon as a container beyond the limit opens, before anything inside it is
// built.
class TooDeep : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <typename Json>
Result<Json> parse_with_duplicate_check(std::string_view text, std::size_t max_depth,
                                        const MemberFilter& keep_member = nullptr) {
    // nlohmann skips a leading UTF-8 byte order mark; it is not JSON white space, so a text
    // that starts with one is refused like any other stray character.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(Error("syntax error at line 1, column 1: unexpected byte order mark"));
    }
    // The keys met so far in the open object at each depth. Indexed by depth rather than kept as
    // a stack: the parser reports no end for an object it was told to drop.
    std::vector<std::set<std::string>> seen;
    std::string member;  // the top-level member being read
    const auto callback = [&](int depth, nlohmann::json::parse_event_t event, Json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        // `depth` counts the containers already open around this one; a key's depth counts its
        // own object too.
        const auto level = static_cast<std::size_t>(depth);
        // The name stored at the last level 1 key stays in force for everything nested below it,
        // so a container at any depth inside a refused member counts as dropped. The root, at
        // level 0, is never put to the filter.
        const bool dropped = keep_member && level >= 1 && !keep_member(member);
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                if (event == Event::object_start) {
                    // Objects at the same depth share a set: in [{"a":1},{"a":2}] both open at
                    // level 1 and use seen[1], so without the clear the second "a" would count as
                    // a duplicate. The sets of enclosing objects, at lower indexes, are left
                    // alone. This has to come before the return for dropped members, whose nested
                    // keys are still checked.
                    seen.resize(level + 1);
                    seen[level].clear();
                }
                // A dropped member is never built, so its depth costs nothing.
                if (dropped) return false;
                // Levels count from 0, so a limit of 128 admits levels 0 to 127 and the 129th
                // nested container throws.
                if (level >= max_depth) throw TooDeep(fmt::format("JSON nested deeper than {} levels", max_depth));
                break;
            case Event::key: {
                const auto& key = parsed.template get_ref<const std::string&>();
                if (level == 1) member = key;
                // A key reported at level n belongs to the object that opened at level n - 1.
                if (level >= 1 && level <= seen.size() && !seen[level - 1].insert(key).second) {
                    throw DuplicateKey(fmt::format("duplicate field `{}`", key));
                }
                break;
            }
            default: break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const DuplicateKey& e) {
        return std::unexpected(Error(e.what()));
    } catch (const TooDeep& e) {
        return std::unexpected(Error(e.what()));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(Error(e.what()));
    }
}

void append_escaped(std::string& out, std::string_view raw) {
    // Repairing first means the loop can pass bytes of 0x80 and above through unchanged and still
    // produce valid UTF-8.
    const std::string valid = text::repair_utf8(raw);
    out += '"';
    for (char c : valid) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                // Where char is signed, UTF-8 bytes are negative; without the cast they would pass
                // this test and be escaped as control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// `depth` is the number of containers around `value` and serves only the indentation. The
// recursion goes as deep as the document, so stack use grows with its nesting.
template <typename Json>
void write_value(std::string& out, const Json& value, Layout layout, int depth) {
    const bool indented = layout == Layout::Indented;
    const auto newline_indent = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                if (indented) newline_indent(depth + 1);
                append_escaped(out, it.key());
                out += indented ? ": " : ":";
                write_value(out, it.value(), layout, depth + 1);
            }
            if (indented) newline_indent(depth);
            out += '}';
            return;
        }
        case nlohmann::json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                if (indented) newline_indent(depth + 1);
                write_value(out, element, layout, depth + 1);
            }
            if (indented) newline_indent(depth);
            out += ']';
            return;
        }
        case nlohmann::json::value_t::string:
            append_escaped(out, value.template get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return;
        case nlohmann::json::value_t::number_integer: out += std::to_string(value.template get<std::int64_t>()); return;
        // Kept apart from the signed case because values above 2^63 - 1 do not fit std::int64_t.
        case nlohmann::json::value_t::number_unsigned: out += std::to_string(value.template get<std::uint64_t>()); return;
        case nlohmann::json::value_t::number_float: out += format_float(value.template get<double>()); return;
        default: out += "null"; return;
    }
}

}  // namespace

Result<Ordered> parse_strict(std::string_view text) { return parse_with_duplicate_check<Ordered>(text, kMaxReadDepth); }
Result<Ordered> parse_strict_members(std::string_view text, const MemberFilter& keep_member) {
    return parse_with_duplicate_check<Ordered>(text, kMaxReadDepth, keep_member);
}
Result<Sorted> parse_strict_sorted(std::string_view text) {
    return parse_with_duplicate_check<Sorted>(text, kMaxReadDepth);
}

std::string write(const Ordered& value, Layout layout) {
    std::string out;
    write_value(out, value, layout, 0);
    return out;
}

std::string write(const Sorted& value, Layout layout) {
    std::string out;
    write_value(out, value, layout, 0);
    return out;
}

std::string quote(std::string_view raw) {
    std::string out;
    append_escaped(out, raw);
    return out;
}

std::string format_float(double value) {
    if (!std::isfinite(value)) return "null";
    std::string out;
    // Taking the sign off here lets the rest work on a non-negative value; signbit also sees
    // negative zero, which comes out as "-0.0".
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0.0) return out + "0.0";
    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]x
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a '+' is stepped over: "e+02" gives 2 and
    // "e-05" gives -5.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int n = static_cast<int>(digits.size());
    // Plain notation covers 0.00001 up to just below 1e16; anything outside takes the exponent
    // form below.
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            // The first digit stands at decimal place -exponent, so 0.00012 (digits "12", exponent
            // -4) gets three zeros after the point.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (n > exponent + 1) {
            // More digits than the whole part needs: 123.45 has digits "12345" and exponent 2, so
            // three go before the point and "45" after it.
            out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exponent + 1));
        } else {
            out += digits;
            // Here n is at most exponent + 1, so the count cannot go negative: 1500 has digits
            // "15" and exponent 3, gets two zeros and ends as "1500.0".
            out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
            out += ".0";
        }
        return out;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    // Printing the parsed number drops the zero padding of to_chars, so "1e-07" becomes "1e-7".
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

}  // namespace tembrix::json
