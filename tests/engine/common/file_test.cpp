#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/file.hpp"
#include "support/temp_dir.hpp"

namespace tembrix {
namespace {

TEST(ReadTextFile, ReadsTextAndReportsEachFailureAsAnError) {
    const testing::TempDir tmp;
    const auto& dir = tmp.path();
    std::filesystem::create_directories(dir / "a_directory");
    std::ofstream(dir / "text.txt", std::ios::binary) << "h\xC3\xA9llo";
    std::ofstream(dir / "latin1.txt", std::ios::binary) << "h\xE9llo";

    const auto text = read_text_file(dir / "text.txt");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "h\xC3\xA9llo");

    struct Case {
        const char* name;
        std::string expected;
    };
    for (const Case& c : {Case{"missing.txt", "No such file or directory (os error 2)"},
                          Case{"a_directory", "Is a directory (os error 21)"},
                          Case{"latin1.txt", "stream did not contain valid UTF-8"}}) {
        const auto result = read_text_file(dir / c.name);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().to_string(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tembrix
