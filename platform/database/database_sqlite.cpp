// The embedded database over libsqlite3.
#include "platform/database/database.h"

#include "platform/text/text.h"

#include <sqlite3.h>

namespace platform::database {

namespace {

sqlite3 *db(void *handle) { return static_cast<sqlite3 *>(handle); }

std::string messageOf(sqlite3 *connection)
{
    return text::utf8ToGbk(connection ? sqlite3_errmsg(connection) : "out of memory");
}

bool bind(sqlite3_stmt *statement, const std::vector<Value> &params)
{
    int index = 1;
    for (const Value &value : params) {
        int result = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(value)) {
            result = sqlite3_bind_null(statement, index);
        } else if (const auto *i = std::get_if<int64_t>(&value)) {
            result = sqlite3_bind_int64(statement, index, *i);
        } else if (const auto *d = std::get_if<double>(&value)) {
            result = sqlite3_bind_double(statement, index, *d);
        } else {
            const std::string utf8 = text::gbkToUtf8(std::get<std::string>(value));
            result = sqlite3_bind_text(statement, index, utf8.data(), static_cast<int>(utf8.size()),
                                       SQLITE_TRANSIENT);
        }
        if (result != SQLITE_OK)
            return false;
        ++index;
    }
    return true;
}

Row rowOf(sqlite3_stmt *statement)
{
    Row row;
    const int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER:
            row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(statement, c)));
            break;
        case SQLITE_FLOAT:
            row.emplace_back(sqlite3_column_double(statement, c));
            break;
        case SQLITE_TEXT: {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, c));
            row.emplace_back(text::utf8ToGbk(std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, c)))));
            break;
        }
        default: // NULL; blobs are not used by the program
            row.emplace_back(std::monostate{});
            break;
        }
    }
    return row;
}

} // namespace

Database::~Database() { close(); }

void Database::close()
{
    if (handle_)
        sqlite3_close_v2(db(handle_));
    handle_ = nullptr;
}

bool Database::open(std::string_view path, int busyMs, std::string &error)
{
    close();
    sqlite3 *connection = nullptr;
    const std::string utf8 = text::gbkToUtf8(path);
    if (sqlite3_open_v2(utf8.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        error = messageOf(connection);
        sqlite3_close_v2(connection);
        return false;
    }
    sqlite3_busy_timeout(connection, busyMs);
    handle_ = connection;
    // SQLite reads the file lazily; reading the schema now makes a damaged or foreign file fail here.
    if (!execute("SELECT count(*) FROM sqlite_master", {}, error)) {
        close();
        return false;
    }
    return true;
}

bool Database::execute(std::string_view sql, const std::vector<Value> &params, std::string &error,
                       std::vector<Row> *rows)
{
    if (!handle_) {
        error = "database not open";
        return false;
    }
    const std::string utf8 = text::gbkToUtf8(sql);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db(handle_), utf8.c_str(), static_cast<int>(utf8.size()), &statement, nullptr) != SQLITE_OK) {
        error = messageOf(db(handle_));
        return false;
    }
    bool ok = bind(statement, params);
    while (ok) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            if (rows)
                rows->push_back(rowOf(statement));
            continue;
        }
        ok = step == SQLITE_DONE;
        break;
    }
    if (!ok)
        error = messageOf(db(handle_));
    sqlite3_finalize(statement);
    return ok;
}

bool Database::transaction(const std::function<bool()> &body, std::string &error)
{
    // IMMEDIATE takes the write lock at once, so a locked file fails before any work is done.
    if (!execute("BEGIN IMMEDIATE", {}, error))
        return false;
    if (!body()) {
        std::string ignored;
        execute("ROLLBACK", {}, ignored);
        if (error.empty())
            error = "transaction abandoned";
        return false;
    }
    if (!execute("COMMIT", {}, error)) {
        std::string ignored;
        execute("ROLLBACK", {}, ignored);
        return false;
    }
    return true;
}

} // namespace platform::database
