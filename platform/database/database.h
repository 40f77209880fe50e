// An embedded database file (SQLite underneath): open a file, run statements with bound values,
// read rows back, and group writes in a transaction, so a crash in the middle of a write leaves the
// file as it was before it.
//
// Texts (SQL, values, paths) are GBK like every text of the program; they are stored as UTF-8 and
// converted back when read. Every call reports failure through its result and a text saying why
// (the library's own message, e.g. "file is not a database", "database is locked"); nothing throws.
// One Database object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::database {

// A column value: NULL, an integer, a real or a text.
using Value = std::variant<std::monostate, int64_t, double, std::string>;
using Row = std::vector<Value>;

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens (creating when missing) the file at `path` and checks at once that it is a readable
    // database, so a damaged file fails here and not at the first write. A file another program
    // holds locked is waited for up to `busyMs` milliseconds per statement. False (closed, `error`
    // set) on failure.
    bool open(std::string_view path, int busyMs, std::string &error);
    bool isOpen() const { return handle_ != nullptr; }
    void close();

    // Runs one statement with `params` bound to its ?s in order; rows it gives are appended to
    // *rows when rows is not null. False on any failure, `error` set.
    bool execute(std::string_view sql, const std::vector<Value> &params, std::string &error,
                 std::vector<Row> *rows = nullptr);

    // Runs `body` inside one write transaction: committed when body returns true, rolled back when it
    // returns false or anything in it failed. False when the transaction could not be begun or
    // committed (locked, read-only, disk full) or body returned false.
    bool transaction(const std::function<bool()> &body, std::string &error);

private:
    void *handle_ = nullptr; // sqlite3*
};

} // namespace platform::database
