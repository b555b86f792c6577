// A fresh HOME with its data directory and an open store for each test, plus a second raw
// connection for planting rows that the engine itself would never write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "config/data_dir.hpp"
#include "store/store.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::store_test {

// Makes the data directories under the current HOME and opens the store in them; a failure fails
// the test (call it from SetUp). `Handle` is Store or SharedStore.
template <typename Handle>
void open_data_dir_store(std::optional<Handle>& handle) {
    ASSERT_TRUE(ensure_data_dirs());
    auto opened = open_store();
    ASSERT_TRUE(opened) << opened.error().to_string();
    handle.emplace(std::move(*opened));
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { open_data_dir_store(store_); }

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

    tembrix::testing::ScopedHome home_;
    std::optional<Store> store_;
};

}  // namespace tembrix::store_test
