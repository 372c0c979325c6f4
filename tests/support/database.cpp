/*
 * Runs a test's SQL on a database file as one transaction, making the file and its folder first
 * where they are missing.
 */
#include "tests/support/database.h"

#include <sqlite3.h>

#include <stdexcept>

#include "base/files.h"

namespace pelko::test {

void run_sql(const Path& database, const std::string& sql) {
    files::create_folders(database.parent_path()).value();
    sqlite3* connection = nullptr;
    sqlite3_open(database.c_str(), &connection);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(connection, sqlite3_close);
    sqlite3_busy_timeout(connection, 30'000);
    // A failing statement ends the script before COMMIT, and closing the connection then rolls
    // back.
    const auto script = "PRAGMA synchronous = OFF; BEGIN IMMEDIATE; " + sql + "; COMMIT";
    if (sqlite3_exec(connection, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(connection));
    }
}

}  // namespace pelko::test
