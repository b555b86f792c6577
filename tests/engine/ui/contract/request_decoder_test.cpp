/*
 * Pins how decode_backend_request turns one line of JSON into a BackendRequest or into an error
 * with an exact message. Tables of lines cover the accepted spellings and the errors, and further
 * tests cover the nesting limit, lines of a megabyte and randomly damaged input. A request is
 * either an object with a "kind" member in any place, or an array with the kind first and its
 * members after it in fixed order. The last two tests call the helpers deserialize_request_kind
 * and describe_found directly on hand-built JsonValue objects, whose texts also appear inside the
 * decoder's messages.
 */
#include <random>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "ui/contract/protocol.hpp"

namespace tembrix::ui {
namespace {

// Shared tail of the messages for an unknown kind. The order of the names is part of the expected
// text, so a new or moved kind has to be changed here too.
constexpr const char* kKinds =
    "one of `getSnapshot`, `getAdvancedHistory`, `updateRefreshInterval`, `updateStorageMode`, "
    "`updateEvidenceCapture`, `dispatchAction`, `dispatchCommand`";

TEST(DecodeBackendRequest, AcceptedForms) {
    struct Case {
        std::string line;
        BackendRequest request;
    };
    const Case cases[] = {
        {R"({"kind":"getSnapshot"})", GetSnapshot{}},
        {R"({"kind":"getSnapshot","selectedKey":"x"})", GetSnapshot{}},
        {" { \"kind\" :\t\"getSnapshot\" } \t\r\n", GetSnapshot{}},
        {R"({"kind":"\u0067etSnapshot"})", GetSnapshot{}},
        {R"(["getSnapshot"])", GetSnapshot{}},
        {R"({"selectedKey":null,"kind":"getAdvancedHistory"})", GetAdvancedHistory{}},
        {R"({"kind":"getAdvancedHistory"})", GetAdvancedHistory{}},
        {R"({"kind":"getAdvancedHistory","selectedKey":"app:Code \"x\" \u00e9"})",
         GetAdvancedHistory{"app:Code \"x\" \xC3\xA9"}},
        {R"(["getAdvancedHistory",null])", GetAdvancedHistory{}},
        {R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":2})", UpdateRefreshInterval{2.0}},
        {R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":-1.5e-3})", UpdateRefreshInterval{-0.0015}},
        {R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":99999999999999999999})",
         UpdateRefreshInterval{1e20}},
        {R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":1e-400})", UpdateRefreshInterval{0.0}},
        {R"({"kind":"updateStorageMode","storageMode":"low"})", UpdateStorageMode{StorageMode::Low}},
        {R"({"kind":"updateStorageMode","storageMode":"balanced"})", UpdateStorageMode{StorageMode::Balanced}},
        {R"({"kind":"updateStorageMode","storageMode":1})", UpdateStorageMode{StorageMode::Balanced}},
        {R"({"kind":"updateStorageMode","storageMode":{"balanced":null}})", UpdateStorageMode{StorageMode::Balanced}},
        {R"({"kind":"updateStorageMode","storageMode":2})", UpdateStorageMode{StorageMode::DeepInvestigation}},
        {R"({"storageMode":"deep_investigation","kind":"updateStorageMode"})",
         UpdateStorageMode{StorageMode::DeepInvestigation}},
        {R"({"kind":"updateStorageMode","storageMode":0})", UpdateStorageMode{StorageMode::Low}},
        {R"({"kind":"updateEvidenceCapture","enabled":false})", UpdateEvidenceCapture{false}},
        {R"({"kind":"dispatchAction","actionId":"recover","targetKey":"app:Code"})",
         DispatchAction{"recover", "app:Code"}},
        {R"({"targetKey":"app:Code","actionId":"recover","kind":"dispatchAction"})",
         DispatchAction{"recover", "app:Code"}},
        {R"(["dispatchAction","recover","app:Code"])", DispatchAction{"recover", "app:Code"}},
        // The instance a button was drawn for rides in the object form only.
        {R"({"kind":"dispatchAction","actionId":"recover","targetKey":"k","instance":{"pid":42,"startTimeUs":7}})",
         DispatchAction{"recover", "k", contract::ActionInstance{.pid = 42, .start_time_us = 7}}},
        {R"({"kind":"dispatchAction","instance":{"startTimeUs":9223372036854775807,"pid":2147483647},"actionId":"a","targetKey":"k"})",
         DispatchAction{"a", "k", contract::ActionInstance{.pid = 2147483647, .start_time_us = 9223372036854775807}}},
        {R"({"kind":"dispatchAction","actionId":"recover","targetKey":"k","instance":null})",
         DispatchAction{"recover", "k"}},
        // Members of other kinds ride along in the app's envelope and are ignored.
        {R"({"kind":"dispatchCommand","commandId":"quit","actionId":5,"storageMode":"x","x":{"y":[1,{}]}})",
         DispatchCommand{"quit"}},
        {R"({"kind":"getSnapshot","x":1,"x":2})", GetSnapshot{}},
    };
    for (const Case& c : cases) {
        const Result<BackendRequest> decoded = decode_backend_request(c.line);
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // decoded request.
        ASSERT_TRUE(decoded.has_value()) << c.line << ": " << decoded.error().message();
        // Compares the alternative held as well as its members, so a right value under the wrong
        // kind fails.
        EXPECT_EQ(*decoded, c.request) << c.line;
    }
}

TEST(DecodeBackendRequest, ErrorMessages) {
    struct Case {
        std::string line;
        std::string message;
    };
    // A list or map given as the kind is refused before its bracket is consumed, so the column is
    // that of the byte before it, 8 for {"kind":["getSnapshot"]}. 1e400 is an error of the text
    // and has a position, unlike 1e-400, which decodes. A pid must lie between 1 and 2147483647,
    // and both ends share one message. Lengths in the array form leave out the kind:
    // ["dispatchAction","recover"] counts as length 1. Members the kind uses may not repeat, and
    // an instance refuses unknown fields although the request around it ignores them.
    const Case cases[] = {
        // The JSON text itself and "kind": positioned where reading stopped.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"nope", "expected ident at line 1 column 2"},
        {"x", "expected value at line 1 column 1"},
        {"{}", "missing field `kind` at line 1 column 2"},
        {"[]", "missing field `kind` at line 1 column 2"},
        {R"({"kind":"refresh"})", std::string("unknown variant `refresh`, expected ") + kKinds + " at line 1 column 17"},
        {R"({"kind":"GetSnapshot"})",
         std::string("unknown variant `GetSnapshot`, expected ") + kKinds + " at line 1 column 21"},
        {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"kind":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
        {R"({"kind":["getSnapshot"]})", "invalid type: sequence, expected variant identifier at line 1 column 8"},
        {R"([{"kind":"getSnapshot"}])", "invalid type: map, expected variant identifier at line 1 column 1"},
        {"{\n\"kind\":5}", "invalid type: integer `5`, expected variant identifier at line 2 column 8"},
        {R"({"kind":"getSnapshot","kind":"getSnapshot"})", "duplicate field `kind` at line 1 column 28"},
        {R"("getSnapshot")",
         "invalid type: string \"getSnapshot\", expected internally tagged enum BackendRequest at line 1 column 13"},
        {R"({"kind":"getSnapshot")", "EOF while parsing an object at line 1 column 21"},
        {R"({"kind" "getSnapshot"})", "expected `:` at line 1 column 9"},
        {R"({kind:"getSnapshot"})", "key must be a string at line 1 column 2"},
        {R"({"kind":"getSnapshot",})", "trailing comma at line 1 column 23"},
        {R"({"kind":"getSnapshot" "x":1})", "expected `,` or `}` at line 1 column 23"},
        {R"({"kind":"getSnapshot","x":[1 2]})", "expected `,` or `]` at line 1 column 30"},
        {R"({"kind":"getSnapshot","x":[1,]})", "trailing comma at line 1 column 30"},
        {R"({"kind":"getSnapshot","x":"ab)", "EOF while parsing a string at line 1 column 29"},
        {"{\"kind\":\"get\tSnapshot\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
        {R"({"kind":"\q"})", "invalid escape at line 1 column 11"},
        {R"({"kind":"\u00zz"})", "invalid escape at line 1 column 15"},
        {R"({"kind":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
        {R"({"kind":"\ud800x"})", "unexpected end of hex escape at line 1 column 16"},
        {"{\"kind\":\"getSnapshot\",\"x\":\"\xFF\"}", "invalid unicode code point at line 1 column 29"},
        {R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":1e400})",
         "number out of range at line 1 column 62"},
        {R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":01})", "invalid number at line 1 column 59"},
        {R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":1.})", "invalid number at line 1 column 60"},
        {R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":1e})", "invalid number at line 1 column 60"},
        {R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":-})", "invalid number at line 1 column 59"},
        {R"({"kind":"getSnapshot"} x)", "trailing characters at line 1 column 24"},
        {R"({"kind":"getSnapshot"}{})", "trailing characters at line 1 column 23"},
        {R"(["getSnapshot"],)", "trailing characters at line 1 column 16"},
        // The members of the chosen variant: no position.
        {R"({"kind":"dispatchAction","actionId":"recover"})", "missing field `targetKey`"},
        {R"({"kind":"dispatchAction","targetKey":"k"})", "missing field `actionId`"},
        {R"({"kind":"dispatchAction","actionId":1,"targetKey":"k"})", "invalid type: integer `1`, expected a string"},
        {R"({"kind":"dispatchAction","actionId":"a","actionId":"b","targetKey":"k"})", "duplicate field `actionId`"},
        {R"({"kind":"dispatchCommand","commandId":null})", "invalid type: null, expected a string"},
        {R"({"kind":"dispatchAction","actionId":"a","targetKey":"k","instance":42})",
         R"(invalid type: integer `42`, expected an instance object {"pid": <pid>, "startTimeUs": <microseconds>})"},
        {R"({"kind":"dispatchAction","actionId":"a","targetKey":"k","instance":{"pid":42}})",
         "missing field `startTimeUs` in instance"},
        {R"({"kind":"dispatchAction","actionId":"a","targetKey":"k","instance":{"startTimeUs":1}})",
         "missing field `pid` in instance"},
        {R"({"kind":"dispatchAction","actionId":"a","targetKey":"k","instance":{"pid":1,"startTimeUs":1,"uid":0}})",
         "unknown field `uid` in instance, expected `pid` or `startTimeUs`"},
        {R"({"kind":"dispatchAction","actionId":"a","targetKey":"k","instance":{"pid":1,"pid":2,"startTimeUs":1}})",
         "duplicate field `pid` in instance"},
        {R"({"kind":"dispatchAction","actionId":"a","targetKey":"k","instance":{"pid":0,"startTimeUs":1}})",
         "invalid value: integer `0`, expected a pid above 0"},
        {R"({"kind":"dispatchAction","actionId":"a","targetKey":"k","instance":{"pid":-5,"startTimeUs":1}})",
         "invalid value: integer `-5`, expected a pid above 0"},
        {R"({"kind":"dispatchAction","actionId":"a","targetKey":"k","instance":{"pid":2147483648,"startTimeUs":1}})",
         "invalid value: integer `2147483648`, expected a pid above 0"},
        {R"({"kind":"dispatchAction","actionId":"a","targetKey":"k","instance":{"pid":"42","startTimeUs":1}})",
         "invalid type: string \"42\", expected a pid"},
        {R"({"kind":"dispatchAction","actionId":"a","targetKey":"k","instance":{"pid":4,"startTimeUs":1.5}})",
         "invalid type: floating point `1.5`, expected a start time in microseconds"},
        {R"({"kind":"dispatchAction","actionId":"a","targetKey":"k","instance":{"pid":4,"startTimeUs":-1}})",
         "invalid value: integer `-1`, expected a start time of 0 or more"},
        // The array form keeps its two members: an instance there is one element too many.
        {R"(["dispatchAction","a","k",{"pid":4,"startTimeUs":1}])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"kind":"dispatchCommand"})", "missing field `commandId`"},
        {R"({"kind":"getAdvancedHistory","selectedKey":["a"]})", "invalid type: sequence, expected a string"},
        {R"({"kind":"getAdvancedHistory","selectedKey":null,"selectedKey":"a"})", "duplicate field `selectedKey`"},
        {R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":"2"})",
         "invalid type: string \"2\", expected f64"},
        {R"({"kind":"updateRefreshInterval"})", "missing field `refreshIntervalSeconds`"},
        {R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":{}})", "invalid type: map, expected f64"},
        {R"({"kind":"updateEvidenceCapture","enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"kind":"updateEvidenceCapture","enabled":1.5})", "invalid type: floating point `1.5`, expected a boolean"},
        {R"({"kind":"updateEvidenceCapture"})", "missing field `enabled`"},
        {R"({"kind":"updateStorageMode","storageMode":"Balanced"})",
         "unknown variant `Balanced`, expected one of `low`, `balanced`, `deep_investigation`"},
        {R"({"kind":"updateStorageMode","storageMode":{"Low":null}})",
         "unknown variant `Low`, expected one of `low`, `balanced`, `deep_investigation`"},
        {R"({"kind":"updateStorageMode","storageMode":3})",
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"kind":"updateStorageMode","storageMode":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"kind":"updateStorageMode","storageMode":true})",
         "invalid type: boolean `true`, expected variant identifier"},
        {R"({"kind":"updateStorageMode","storageMode":{"low":1}})", "invalid type: integer `1`, expected unit variant"},
        {R"({"kind":"updateStorageMode","storageMode":{}})", "invalid value: map, expected map with a single key"},
        {R"({"kind":"updateStorageMode","storageMode":{"low":null,"balanced":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"kind":"updateStorageMode"})", "missing field `storageMode`"},
        // A variant's member error wins over what follows the object.
        {R"({"kind":"dispatchCommand"} x)", "missing field `commandId`"},
        // The array form: too few or too many elements.
        {R"(["dispatchAction","recover"])",
         "invalid length 1, expected struct variant BackendRequest::DispatchAction with 2 elements"},
        {R"(["dispatchCommand"])",
         "invalid length 0, expected struct variant BackendRequest::DispatchCommand with 1 element"},
        {R"(["dispatchCommand","quit","extra"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["getSnapshot","x"])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["dispatchAction",1,"k"])", "invalid type: integer `1`, expected a string"},
    };
    for (const Case& c : cases) {
        const Result<BackendRequest> decoded = decode_backend_request(c.line);
        // Stops the test on an unexpected success, because error() below may only be called on a
        // failed result.
        ASSERT_FALSE(decoded.has_value()) << c.line;
        // The whole message is compared, so any change of wording, quoting or position shows up
        // here.
        EXPECT_EQ(decoded.error().message(), c.message) << c.line;
    }
}

TEST(DecodeBackendRequest, NestingIsBoundedAt128Levels) {
    // The request object is the first level; 127 lists inside it make 128.
    const auto nested = [](int lists) {
        // The lists sit under a member that getSnapshot ignores, which shows that skipped values
        // count towards the depth as well.
        return R"({"kind":"getSnapshot","x":)" + std::string(static_cast<std::size_t>(lists), '[') +
               std::string(static_cast<std::size_t>(lists), ']') + "}";
    };
    EXPECT_TRUE(decode_backend_request(nested(127)).has_value());
    // One list too many and thousands too many must fail alike.
    for (const int lists : {128, 10000}) {
        const Result<BackendRequest> decoded = decode_backend_request(nested(lists));
        ASSERT_FALSE(decoded.has_value());
        // The text before the first list is 26 bytes long, so the 128th list, which would be level
        // 129, opens at column 154. The same column for 10000 lists shows that reading stops there
        // instead of going on to the end.
        EXPECT_EQ(decoded.error().message(), "recursion limit exceeded at line 1 column 154");
    }
    // Unclosed nesting far beyond the limit stops at the limit too.
    const Result<BackendRequest> open = decode_backend_request(std::string(100000, '['));
    ASSERT_FALSE(open.has_value());
    // Here the kind is refused before depth matters: the first element of an array is the kind,
    // and a list in that place fails at once, after one byte.
    EXPECT_EQ(open.error().message(), "invalid type: sequence, expected variant identifier at line 1 column 1");
}

TEST(DecodeBackendRequest, LongLinesDecodeOrFailPlainly) {
    // One megabyte, 1048576 bytes, far longer than an ordinary request line.
    const std::string big(1 << 20, 'a');
    const Result<BackendRequest> ok =
        decode_backend_request(R"({"kind":"dispatchAction","actionId":"recover","targetKey":")" + big + "\"}");
    ASSERT_TRUE(ok.has_value());
    // Compares the full key, so a cut or altered long string would be noticed and not just a
    // failed decode.
    EXPECT_EQ(std::get<DispatchAction>(*ok).target_key, big);

    const Result<BackendRequest> garbage = decode_backend_request(std::string(1 << 20, '}'));
    ASSERT_FALSE(garbage.has_value());
    // The first byte already cannot start a value, so the length of the line plays no part in the
    // error.
    EXPECT_EQ(garbage.error().message(), "expected value at line 1 column 1");
}

// Whatever a peer writes, decoding ends in a request or in a message, never in a crash (the
// sanitizers watch every read here).
TEST(DecodeBackendRequest, MangledLinesNeverCrash) {
    // Between them the seeds hold both request forms, a surrogate pair, an object as storage mode,
    // a signed number with an exponent, and nested values under an ignored member.
    const std::string seeds[] = {
        R"({"kind":"dispatchAction","actionId":"recover","targetKey":"app:Code \u00e9\ud83d\ude00"})",
        R"(["updateStorageMode",{"balanced":null}])",
        R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":-12.5e-3,"x":[[{"y":null}],true]})",
    };
    // Holds structural characters, pieces of numbers, escapes and literals, both bytes of a
    // two-byte UTF-8 character and the invalid 0xFF. The zero byte is appended as its own string
    // because inside the literal it would end the text.
    const std::string alphabet = "{}[]\",:\\u0123456789.eE+-ntfalsrx \t\r\xC3\xA9\xFF" + std::string(1, '\0');
    // A fixed seed, used below with plain remainders only, so each run damages the same lines in
    // the same way.
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round) {
        // Works on a fresh copy and takes the seeds in turn, 1000 rounds each.
        std::string line = seeds[static_cast<std::size_t>(round) % std::size(seeds)];
        const int edits = 1 + static_cast<int>(random() % 4);
        // Makes one to four edits, but stops once a cut at offset 0 has emptied the line, since
        // the remainder by size() below would then divide by zero.
        for (int e = 0; e < edits && !line.empty(); ++e) {
            const std::size_t at = random() % line.size();
            const char c = alphabet[random() % alphabet.size()];
            // Overwrites a byte, inserts one before it, or cuts the line there. `at` is always
            // below the size, so each of the three stays in bounds.
            switch (random() % 3) {
                case 0: line[at] = c; break;
                case 1: line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                default: line.resize(at); break;
            }
        }
        const Result<BackendRequest> decoded = decode_backend_request(line);
        // Some damaged lines are still valid requests, so success is accepted as it is; a failure
        // must at least say something.
        if (!decoded) {
            EXPECT_FALSE(decoded.error().message().empty()) << line;
        }
    }
}

// The position of a tag in kRequestKindTags has to equal the numeric value of its RequestKind.
// Reordering the table or the enum alone would decode a tag to the wrong kind, and this test would
// fail.
TEST(DeserializeRequestKind, TagsInTableOrder) {
    for (std::size_t i = 0; i < kRequestKindTags.size(); ++i) {
        JsonValue tag;
        tag.type = JsonValue::Type::String;
        tag.text = std::string(kRequestKindTags[i]);
        const Result<RequestKind> kind = deserialize_request_kind(tag);
        ASSERT_TRUE(kind.has_value());
        // The cast ties the enum value to the index, for example 0 for the first tag.
        EXPECT_EQ(static_cast<std::size_t>(*kind), i);
    }
    JsonValue flag;
    flag.type = JsonValue::Type::Bool;
    flag.boolean = true;
    // The helper sees a value without its place in the text, so this message has no line and
    // column, while the decoder's message for a wrong kind has them.
    EXPECT_EQ(deserialize_request_kind(flag).error().message(),
              "invalid type: boolean `true`, expected variant identifier");
}

TEST(DescribeFound, NamesEachKindOfValue) {
    // Sets only the type and leaves the payload at its default, so a test that cares about the
    // content fills it in afterwards.
    const auto value = [](JsonValue::Type type) {
        JsonValue v;
        v.type = type;
        return v;
    };
    JsonValue negative = value(JsonValue::Type::Signed);
    negative.signed_value = -7;
    JsonValue big = value(JsonValue::Type::Float);
    // Written as 1e20 in the description, without the plus sign that JsonWriter puts into a
    // positive exponent.
    big.float_value = 1e20;
    JsonValue minus_zero = value(JsonValue::Type::Float);
    // Minus zero compares equal to zero, so only its printed sign can show that it was kept.
    minus_zero.float_value = -0.0;
    JsonValue text = value(JsonValue::Type::String);
    // Mixes characters that need an escape with a two-byte UTF-8 character that must come through
    // unchanged.
    text.text = "a\"b\\c\n\x01\xC3\xA9";
    EXPECT_EQ(describe_found(negative), "integer `-7`");
    EXPECT_EQ(describe_found(big), "floating point `1e20`");
    EXPECT_EQ(describe_found(minus_zero), "floating point `-0.0`");
    EXPECT_EQ(describe_found(text), "string \"a\\\"b\\\\c\\n\\u{1}\xC3\xA9\"");
    // A container is named by its type alone, with none of its content quoted.
    EXPECT_EQ(describe_found(value(JsonValue::Type::Object)), "map");
}

}  // namespace
}  // namespace tembrix::ui
