// The hold that keeps one test's programs alone on a core: taken on a hold file made here when
// missing (for every user's tests) or made before; a hold that cannot be taken fails the test,
// naming the file and the error, and pins nothing, rather than letting two tests starve each
// other unseen.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/one_core.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::test {
namespace {

namespace fs = std::filesystem;

TEST(OneCore, HoldsTheCoreOrFailsTheTestNamingTheFile) {
    struct Case {
        const char* name;
        const char* place;  // where the hold file is, in a fresh folder
        std::function<void(const fs::path&)> prepare;
        const char* error;  // the failure the hold reports, "{}" naming the file; none when it is taken
        bool made_here = false;
    };
    const Case cases[] = {
        {"missing: made for every user's tests", "hold", [](const fs::path&) {}, nullptr, true},
        {"made before by another test", "hold", [](const fs::path& hold) { testing::write_text(hold, ""); }, nullptr},
        {"a link in its place", "hold", [](const fs::path& hold) { fs::create_symlink("elsewhere", hold); },
         "opening {}: Too many levels of symbolic links (os error 40)"},
        {"in a folder that is gone", "gone/hold", [](const fs::path&) {},
         "creating {}: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir dir;
        const fs::path hold = dir.path() / c.place;
        c.prepare(hold);

        ::testing::TestPartResultArray failures;
        bool pinned = false;
        {
            const ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            const OneCore core(false, hold.string());
            pinned = core.pinned();
        }
        if (c.error == nullptr) {
            EXPECT_EQ(failures.size(), 0);
            EXPECT_TRUE(pinned);
            struct stat st {};
            ASSERT_EQ(::stat(hold.c_str(), &st), 0);
            if (c.made_here) {
                EXPECT_EQ(st.st_mode & 07777, 0666u) << "whatever the umask";
            }
        } else {
            ASSERT_EQ(failures.size(), 1);
            std::string expected = c.error;
            expected.replace(expected.find("{}"), 2, hold.string());
            EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find(expected), std::string::npos)
                << failures.GetTestPartResult(0).message();
            EXPECT_FALSE(pinned);
        }
    }
}

}  // namespace
}  // namespace tembrix::test
