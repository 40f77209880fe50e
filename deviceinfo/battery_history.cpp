// The battery history file: a table of reads, written one transaction per read, so a crash in the
// middle of a write leaves the rows of the earlier reads intact. The file stays open for the run and
// the rows of the device last asked for are kept in memory: a refresh then costs one small write,
// not a reopening and a full read of the file.
#include "deviceinfo/battery_history.h"

#include "window/log_pane.h"
#include "platform/database/database.h"
#include "platform/shell/folders.h"
#include "platform/ui/control.h"
#include "platform/ui/program_lock.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace db = platform::database;

namespace {

// A program holding the file locked is waited for this long, then the read goes unrecorded.
constexpr int kBusyMs = 250;

platform::ui::ProgramMutex gHistoryMutex; // one use of the file at a time within the program; guards what follows
std::atomic<bool> gUnavailable{false};
std::unique_ptr<db::Database> gDatabase;
std::string gCachedUdid; // the rows of this device are in gCachedRows
std::vector<BatteryHistoryRow> gCachedRows;

constexpr char kCreateTable[] = "CREATE TABLE IF NOT EXISTS battery_reads ("
                                " udid TEXT NOT NULL,"
                                " read_at INTEGER NOT NULL,"
                                " charge_percent INTEGER NOT NULL,"
                                " health_percent INTEGER,"
                                " cycle_count INTEGER,"
                                " design_capacity INTEGER,"
                                " full_charge_capacity INTEGER)";
constexpr char kCreateIndex[] = "CREATE INDEX IF NOT EXISTS battery_reads_by_device ON battery_reads (udid, read_at)";

// Turns the history off for this run; the first call returns the log line saying why, later ones an
// empty text. The caller logs it only after letting go of gHistoryMutex: logging waits for the window
// thread, which may itself be waiting for that lock (导出设备报告 reads the history there).
std::string GiveUp(const std::string &why)
{
    if (gUnavailable.exchange(true))
        return {};
    return "电池历史记录不可用,本次运行不再记录>>" + why;
}

void LogGivingUp(const std::string &line)
{
    if (!line.empty())
        AppendLog(LogSourceTag, line);
}

// The open database (opened at first use; gHistoryMutex held), or nullptr with `error` set.
db::Database *Open(std::string &error)
{
    if (gDatabase)
        return gDatabase.get();
    auto database = std::make_unique<db::Database>();
    // Write-ahead logging with normal syncing: a commit is one append to the log and no wait for the
    // disk, and a crash (of the program or the system) still leaves a consistent file; at worst the
    // last read goes unrecorded.
    if (!database->open(BatteryHistoryPath(), kBusyMs, error) ||
        !database->execute("PRAGMA journal_mode=WAL", {}, error) ||
        !database->execute("PRAGMA synchronous=NORMAL", {}, error) || !database->execute(kCreateTable, {}, error) ||
        !database->execute(kCreateIndex, {}, error))
        return nullptr;
    gDatabase = std::move(database);
    return gDatabase.get();
}

// An integer column's value: NULL for a figure that is not known.
template <typename Integer>
db::Value Optional(const std::optional<Integer> &value)
{
    return value ? db::Value(static_cast<int64_t>(*value)) : db::Value(std::monostate{});
}

std::optional<int64_t> IntegerOf(const db::Value &value)
{
    if (const auto *i = std::get_if<int64_t>(&value))
        return *i;
    return std::nullopt;
}

// AppendBatteryHistory with gHistoryMutex held: false, with the giving-up line in `givingUp`, when
// the write failed.
bool AppendLocked(const BatteryHistoryRow &row, std::string &givingUp)
{
    std::string error;
    db::Database *database = Open(error);
    const bool written =
        database && database->transaction(
                        [&] {
                            return database->execute("INSERT INTO battery_reads VALUES (?, ?, ?, ?, ?, ?, ?)",
                                                     {row.udid, row.time, row.chargePercent,
                                                      Optional(row.healthPercent), Optional(row.cycleCount),
                                                      Optional(row.designCapacity), Optional(row.fullChargeCapacity)},
                                                     error);
                        },
                        error);
    if (!written) {
        givingUp = GiveUp(BatteryHistoryPath() + " (" + error + ")");
        return false;
    }
    if (gCachedUdid == row.udid)
        gCachedRows.push_back(row);
    return true;
}

// BatteryHistoryOf with gHistoryMutex held: false, with the giving-up line in `givingUp`, when the
// file could not be read.
bool ReadLocked(const std::string &udid, std::vector<BatteryHistoryRow> &rows, std::string &givingUp)
{
    if (gCachedUdid == udid) {
        rows = gCachedRows;
        return true;
    }
    std::string error;
    std::vector<db::Row> found;
    db::Database *database = Open(error);
    if (!database ||
        !database->execute("SELECT udid, read_at, charge_percent, health_percent, cycle_count, design_capacity,"
                          " full_charge_capacity FROM battery_reads WHERE udid = ? ORDER BY read_at, rowid",
                          {udid}, error, &found)) {
        givingUp = GiveUp(BatteryHistoryPath() + " (" + error + ")");
        return false;
    }
    for (const db::Row &r : found) {
        BatteryHistoryRow row;
        row.udid = std::get<std::string>(r[0]);
        row.time = IntegerOf(r[1]).value_or(0);
        row.chargePercent = IntegerOf(r[2]).value_or(0);
        if (auto health = IntegerOf(r[3]))
            row.healthPercent = static_cast<int>(*health);
        row.cycleCount = IntegerOf(r[4]);
        row.designCapacity = IntegerOf(r[5]);
        row.fullChargeCapacity = IntegerOf(r[6]);
        rows.push_back(std::move(row));
    }
    gCachedUdid = udid;
    gCachedRows = rows;
    return true;
}

} // namespace

std::string BatteryHistoryPath() { return platform::shell::userDataFolder() + "battery-history.sqlite"; }

bool AppendBatteryHistory(const BatteryHistoryRow &row)
{
    if (gUnavailable)
        return false;
    std::string givingUp;
    bool written = false;
    {
        std::lock_guard lock(gHistoryMutex);
        written = AppendLocked(row, givingUp);
    }
    LogGivingUp(givingUp);
    return written;
}

std::vector<BatteryHistoryRow> BatteryHistoryOf(const std::string &udid)
{
    std::vector<BatteryHistoryRow> rows;
    if (gUnavailable || udid.empty())
        return rows;
    std::string givingUp;
    {
        std::lock_guard lock(gHistoryMutex);
        if (ReadLocked(udid, rows, givingUp))
            return rows;
    }
    LogGivingUp(givingUp);
    return {};
}

platform::ui::ChartData BatteryHistoryChart(const std::vector<BatteryHistoryRow> &rows)
{
    platform::ui::ChartData chart;
    chart.title = "电池健康度与充电次数";
    chart.emptyText = "暂无电池历史记录";
    chart.left.name = "健康度(%)";
    chart.left.colour = platform::ui::rgb(0, 136, 255);
    chart.right.name = "充电次数";
    chart.right.colour = platform::ui::rgb(230, 120, 20);
    for (const BatteryHistoryRow &row : rows) {
        if (row.healthPercent)
            chart.left.points.push_back({row.time, static_cast<double>(*row.healthPercent)});
        if (row.cycleCount)
            chart.right.points.push_back({row.time, static_cast<double>(*row.cycleCount)});
    }
    return chart;
}

void ResetBatteryHistoryState()
{
    std::lock_guard lock(gHistoryMutex);
    gDatabase.reset();
    gCachedUdid.clear();
    gCachedRows.clear();
    gUnavailable = false;
}
