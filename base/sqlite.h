#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "base/paths.h"
#include "base/result.h"
#include "base/time.h"

struct sqlite3;
struct sqlite3_stmt;

/// Other programs' SQLite databases, read-only. Every call blocks.
namespace pelko::sqlite {

/// One result row; its views last until the next row. A column of another type gives nothing.
class Row {
public:
    explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

    bool is_null(int column) const;
    std::optional<int64_t> integer(int column) const;
    /// An integer or a real.
    std::optional<double> number(int column) const;
    std::optional<std::string_view> text(int column) const;
    /// A blob or a text.
    std::optional<std::string_view> bytes(int column) const;

private:
    sqlite3_stmt* statement_;
};

using Parameter = std::variant<int64_t, std::string_view>;

class Database {
public:
    /// The path is never read as a URI.
    static Result<Database> open(const Path& path, Duration busy_timeout);

    Result<void> query(std::string_view sql, std::initializer_list<Parameter> parameters,
                       const std::function<void(const Row&)>& on_row) const;

private:
    struct Close {
        void operator()(sqlite3* connection) const;
    };
    std::unique_ptr<sqlite3, Close> connection_;
};

}  // namespace pelko::sqlite
