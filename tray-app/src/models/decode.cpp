/*
 * Turns JSON text into a document and supplies the basic typed reads that record readers are built
 * from. Parsing runs with a callback that keeps a stack of open containers, so a repeated key can
 * be reported by its place. Afterwards an ObjectReader looks up members and hands each value to a
 * reader together with its Path. A mismatch goes through Path::fail, which throws DecodeFailure,
 * while parse_json_document returns its own failures as values.
 */
#include "models/decode.hpp"

#include <set>

#include "models/text.hpp"

namespace tembrix::app_ui {

std::string DecodeError::to_string() const { return path.empty() ? message : path + ": " + message; }

// The text is built from the member error_, since the parameter has been moved from by then. This
// relies on error_ being declared before text_, because members are initialised in declaration
// order.
DecodeFailure::DecodeFailure(DecodeError error) : error_(std::move(error)), text_(error_.to_string()) {}

// Recurses to the parent first, so the text grows from the root outwards: member "rows", element
// 2, member "key" gives "rows[2].key". A plain root adds nothing, and the test for empty text then
// keeps the first member free of a leading dot. Every parent must still be alive here, as only
// pointers to them are held.
void Path::render_into(std::string& out) const {
    switch (kind_) {
        case Kind::Root: return;
        case Kind::Named: out += name_; return;
        case Kind::Member:
            if (parent_ != nullptr) parent_->render_into(out);
            if (!out.empty()) out += '.';
            out += name_;
            return;
        case Kind::Element:
            if (parent_ != nullptr) parent_->render_into(out);
            out += '[';
            out += std::to_string(index_);
            out += ']';
            return;
    }
}

std::string Path::render() const {
    std::string out;
    render_into(out);
    return out;
}

// The path is rendered before the throw, while the parents on the callers' stacks still exist. The
// exception carries finished text and no pointers.
void Path::fail(std::string message) const { throw DecodeFailure(DecodeError{render(), std::move(message)}); }

namespace {

// Tracks where the parser is, so that a repeated key can be reported with its member path.
struct ParseFrame {
    bool is_object = false;
    std::string key;          // object: the member being parsed
    std::size_t index = 0;    // array: the element being parsed
    // Keys met so far in this object; it stays empty for an array.
    std::set<std::string> keys;
};

// Thrown out of the parser callback to stop the parse at once. It does not derive from nlohmann's
// exception type, so parse_json_document can tell it from a syntax error.
class DuplicateMember : public std::exception {
public:
    explicit DuplicateMember(std::string path) : path(std::move(path)) {}
    std::string path;
};

// Joins the frames from the outermost container inwards. For {"rows":[{},{"key":1,"key":2}]} the
// first inner object has ended and moved the index to 1, so the second "key" is reported as
// "rows[1].key".
std::string render_frames(const std::vector<ParseFrame>& frames) {
    std::string out;
    for (const auto& frame : frames) {
        if (frame.is_object) {
            if (!out.empty()) out += '.';
            out += frame.key;
        } else {
            out += '[' + std::to_string(frame.index) + ']';
        }
    }
    return out;
}

// Expects the frame on top to be the container that holds the finished value. Nothing is counted
// inside an object, where the key marks the place, or after the outermost value, when the stack is
// empty.
void element_done(std::vector<ParseFrame>& frames) {
    if (!frames.empty() && !frames.back().is_object) ++frames.back().index;
}

// nlohmann's messages begin with "[json.exception.parse_error.101] "; the rest says it all.
std::string parser_message(const nlohmann::json::exception& e) {
    std::string_view text = e.what();
    if (text.starts_with('[')) {
        const auto end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    // The parser quotes the bytes it read last, which may be the very bytes that are not UTF-8.
    return repair_utf8(text);
}

}  // namespace

Decoded<Json> parse_json_document(std::string_view text) {
    // The parser would skip a UTF-8 byte order mark, which is no JSON white space.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(DecodeError{"", "invalid JSON: unexpected byte order mark at the start"});
    }
    std::vector<ParseFrame> frames;
    const auto callback = [&frames](int /*depth*/, nlohmann::json::parse_event_t event, Json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
            case Event::object_start: frames.push_back(ParseFrame{.is_object = true}); break;
            case Event::array_start: frames.push_back(ParseFrame{.is_object = false}); break;
            case Event::object_end:
            case Event::array_end:
                // Pop before counting: the container that ended is itself an element of the one
                // around it, and that one's index has to move.
                if (!frames.empty()) frames.pop_back();
                element_done(frames);
                break;
            case Event::key: {
                // A key event comes only inside an object, whose frame is then on top, so back()
                // is valid.
                auto& frame = frames.back();
                frame.key = parsed.get<std::string>();
                // The key is stored in the frame before this test, so the rendered path ends in
                // the repeated key.
                if (!frame.keys.insert(frame.key).second) throw DuplicateMember(render_frames(frames));
                break;
            }
            case Event::value: element_done(frames); break;
        }
        // True keeps the value; the callback only watches and filters nothing out.
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const DuplicateMember& duplicate) {
        return std::unexpected(DecodeError{duplicate.path, "member given more than once"});
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(DecodeError{"", "invalid JSON: " + parser_message(e)});
    }
}

std::string_view json_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        case Json::value_t::string: return "a string";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "an integer";
        case Json::value_t::number_float: return "a number";
        case Json::value_t::binary: return "binary data";
        case Json::value_t::discarded: return "a discarded value";
    }
    return "an unknown value";
}

std::string read_string(const Json& value, const Path& path) {
    if (!value.is_string()) path.fail("expected a string, got " + std::string(json_type_name(value)));
    return value.get<std::string>();
}

bool read_flag(const Json& value, const Path& path) {
    if (!value.is_boolean()) path.fail("expected true or false, got " + std::string(json_type_name(value)));
    return value.get<bool>();
}

// A double holds integers exactly only up to 2^53, so 9007199254740993 reads as 9007199254740992.
// Use read_integer where each unit counts.
double read_number(const Json& value, const Path& path) {
    if (!value.is_number()) path.fail("expected a number, got " + std::string(json_type_name(value)));
    return value.get<double>();
}

std::vector<std::string> read_strings(const Json& value, const Path& path) {
    return read_list(value, path, read_string);
}

namespace detail {
std::string integer_type_name(bool is_signed, std::size_t bits) {
    return std::string(is_signed ? "a signed " : "an unsigned ") + std::to_string(bits) + "-bit integer";
}
}  // namespace detail

// Holds a reference to the value and a copy of the path whose parent pointer still leads to the
// caller's paths, so both must outlive the reader.
ObjectReader::ObjectReader(const Json& value, const Path& path) : object_(value), path_(path) {
    if (!value.is_object()) path.fail("expected an object, got " + std::string(json_type_name(value)));
}

// The pointer leads into the document itself and is valid only as long as that value lives
// unchanged.
const Json* ObjectReader::find(std::string_view key) const {
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string write_compact(const OrderedJson& document) {
    // Indent -1 puts everything on one line, and false leaves non-ASCII characters unescaped. The
    // replace handler writes U+FFFD for invalid bytes, where the library's default would throw.
    return document.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tembrix::app_ui
