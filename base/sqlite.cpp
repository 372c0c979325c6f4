/*
 * Runs queries on a read-only SQLite connection and hands each result row to a callback. A query
 * prepares its statement, binds the parameters, steps through the rows and finalizes the statement
 * before it returns. A `Row` only borrows that statement, so it must not be kept after the
 * callback.
 */
#include "base/sqlite.h"

#include <sqlite3.h>

#include "base/utility.h"

namespace pelko::sqlite {
namespace {

int bind_parameter(sqlite3_stmt* statement, int position, const Parameter& parameter) {
    return std::visit(
        Overloaded{
            [&](int64_t number) { return sqlite3_bind_int64(statement, position, number); },
            [&](std::string_view text) {
                // A null pointer would bind NULL instead of an empty text, hence the "".
                // SQLITE_STATIC makes no copy: the text must stay in place until the statement is
                // finalized.
                return sqlite3_bind_text64(statement, position, text.empty() ? "" : text.data(),
                                           text.size(), SQLITE_STATIC, SQLITE_UTF8);
            },
        },
        parameter);
}

}  // namespace

bool Row::is_null(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::optional<int64_t> Row::integer(int column) const {
    // Checked first because SQLite would otherwise convert: the text "12" would read as the number
    // 12.
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(statement_, column);
}

std::optional<double> Row::number(int column) const {
    const int type = sqlite3_column_type(statement_, column);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
    return sqlite3_column_double(statement_, column);
}

std::optional<std::string_view> Row::text(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return std::nullopt;
    return bytes(column);
}

std::optional<std::string_view> Row::bytes(int column) const {
    const int type = sqlite3_column_type(statement_, column);
    if (type != SQLITE_BLOB && type != SQLITE_TEXT) return std::nullopt;
    // An empty blob comes back as a null pointer with size 0, which makes an empty view and not a
    // missing value.
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return std::string_view(data, sqlite3_column_bytes(statement_, column));
}

void Database::Close::operator()(sqlite3* connection) const {
    // SQLite refuses to close a connection with open statements; `query` leaves none behind.
    sqlite3_close(connection);
}

Result<Database> Database::open(const Path& path, Duration busy_timeout) {
    // Only a name that begins with "file:" can be taken for a URI, and this one never does.
    const Path plain = Path(".") / path;
    sqlite3* connection = nullptr;
    // A connection serves one call on one thread, so it needs no mutex of its own.
    const int status = sqlite3_open_v2(plain.c_str(), &connection,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    Database database;
    // Even a failed open can give a connection that must be closed, so it gets its owner before
    // the status is checked.
    database.connection_.reset(connection);
    if (status != SQLITE_OK) return fail(sqlite3_errstr(status));
    sqlite3_busy_timeout(connection, int(busy_timeout / 1ms));
    return database;
}

Result<void> Database::query(std::string_view sql, std::initializer_list<Parameter> parameters,
                             const std::function<void(const Row&)>& on_row) const {
    sqlite3_stmt* statement = nullptr;
    // One status runs through preparing, binding and stepping. After a failure the later steps are
    // skipped, and only SQLITE_DONE counts as success.
    int status =
        sqlite3_prepare_v2(connection_.get(), sql.data(), int(sql.size()), &statement, nullptr);
    // Also runs when `on_row` throws, as it does when a task is unwound in it.
    const Finally finalize([&] { sqlite3_finalize(statement); });
    for (int position = 1; const Parameter& parameter : parameters) {
        if (status == SQLITE_OK) status = bind_parameter(statement, position++, parameter);
    }
    if (status == SQLITE_OK) {
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) on_row(Row(statement));
    }
    if (status != SQLITE_DONE) return fail(sqlite3_errmsg(connection_.get()));
    return {};
}

}  // namespace pelko::sqlite
