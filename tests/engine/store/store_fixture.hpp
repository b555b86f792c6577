// A fresh HOME with its data directory and an open store for each test, plus a second raw
// connection for planting rows that the engine itself would never write.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "config/data_dir.hpp"
#include "store/store.hpp"

namespace tembrix::store_test {

class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tembrix-store-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        if (const char* old = std::getenv("HOME")) old_home_ = old;
        setenv("HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        if (old_home_) {
            setenv("HOME", old_home_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> old_home_;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensure_data_dirs());
        auto opened = open_store();
        ASSERT_TRUE(opened) << opened.error().to_string();
        store_.emplace(std::move(*opened));
    }

    [[nodiscard]] Store& store() { return *store_; }
    [[nodiscard]] static std::filesystem::path db_path() { return data_dir() / kDatabaseFileName; }

    // Runs SQL on a connection of its own, as another process would.
    static void raw(const std::string& sql) {
        SQLite::Database db(db_path(), SQLite::OPEN_READWRITE);
        db.exec(sql);
    }

    // Runs SQL on the store's own connection, so that a schema change is seen at once (another
    // connection's change would only surface as a stepping error on the next statement).
    void own(const std::string& sql) {
        store().with_connection([&](SQLite::Database& db) { db.exec(sql); });
    }

    TempHome home_;
    std::optional<Store> store_;
};

}  // namespace tembrix::store_test
