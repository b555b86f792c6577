// The one reading of a pid's text that the engine's command line, its smoke variables and the
// tray app's options share.
#include "contract/pid.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tembrix::contract {
namespace {

TEST(ParsePid, TakesOneSignAndDecimalDigitsWithinThe32BitRange) {
    struct Case {
        std::string_view text;
        std::optional<std::int32_t> pid;
    };
    const Case cases[] = {
        {"0", 0},
        {"4242", 4242},
        {"+4242", 4242},
        {"-7", -7},
        {"-0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {"--1", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"1_000", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE: a digit, but not an ASCII one
        {std::string_view("1\0", 2), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_pid(c.text), c.pid) << "'" << c.text << "'";
}

}  // namespace
}  // namespace tembrix::contract
