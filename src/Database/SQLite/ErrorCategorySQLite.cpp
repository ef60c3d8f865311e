#include "Database/SQLite/ErrorCategorySQLite.h"

namespace Tavrin {
namespace Database {
namespace SQLite {

namespace {

using boost::system::errc::errc_t;

struct ResultRow
{
    int code;
    errc_t condition;
    const char* message;
};

// The codes are SQLite's published result codes; the messages and conditions are
// this system's own, which logs and callers see.
const ResultRow ResultRows[] = {
    {0, errc_t::success, "success"},
    {1, errc_t::invalid_argument, "SQL error or missing database"},
    {2, errc_t::protocol_error, "internal logic error"},
    {3, errc_t::permission_denied, "permission denied"},
    {4, errc_t::operation_canceled, "callback routine requested an abort"},
    {5, errc_t::device_or_resource_busy, "database file is locked"},
    {6, errc_t::device_or_resource_busy, "database table is locked"},
    {7, errc_t::not_enough_memory, "out of memory"},
    {8, errc_t::io_error, "attempt to write a readonly database"},
    {9, errc_t::interrupted, "operation terminated by interrupt"},
    {10, errc_t::io_error, "disk i/o error"},
    {11, errc_t::io_error, "database disk image is malformed"},
    {12, errc_t::operation_not_supported, "unknown operation"},
    {13, errc_t::no_space_on_device, "database or disk is full"},
    {14, errc_t::no_such_file_or_directory, "unable to open database file"},
    {15, errc_t::protocol_error, "locking protocol error"},
    {16, errc_t::io_error, "database is empty"},
    {17, errc_t::io_error, "database schema has changed"},
    {18, errc_t::invalid_argument, "string or blob too big"},
    {19, errc_t::invalid_argument, "constraint failed"},
    {20, errc_t::invalid_argument, "data type mismatch"},
    {21, errc_t::invalid_argument, "library routine called out of sequence"},
    {22, errc_t::not_supported, "large file support is disabled"},
    {23, errc_t::permission_denied, "authorization denied"},
    {24, errc_t::io_error, "auxiliary database format error"},
    {25, errc_t::invalid_argument, "bind or column index out of range"},
    {26, errc_t::invalid_argument, "file is encrypted or is not a database"},
    {100, errc_t::success, "step has another row is ready"},
    {101, errc_t::success, "step has finished executing"},
    {261, errc_t::device_or_resource_busy, "database file is locked for recovery"},
    {262, errc_t::device_or_resource_busy, "database table is locked for shared cache"},
    {264, errc_t::io_error, "attempt to recover a readonly database"},
    {520, errc_t::io_error, "unable to lock readonly database"},
    {267, errc_t::io_error, "database disk image is malformed"},
    {270, errc_t::no_such_file_or_directory, "no temporary directory"},
    {10 | (1 << 8), errc_t::io_error, "i/o read error"},
    {10 | (2 << 8), errc_t::io_error, "i/o short read error"},
    {10 | (3 << 8), errc_t::io_error, "i/o write error"},
    {10 | (4 << 8), errc_t::io_error, "i/o fsync error"},
    {10 | (5 << 8), errc_t::io_error, "i/o directory fsync error"},
    {10 | (6 << 8), errc_t::io_error, "i/o truncate error"},
    {10 | (7 << 8), errc_t::io_error, "i/o fstat error"},
    {10 | (8 << 8), errc_t::io_error, "i/o unlock error"},
    {10 | (9 << 8), errc_t::io_error, "i/o rdlock error"},
    {10 | (10 << 8), errc_t::io_error, "i/o delete error"},
    {10 | (11 << 8), errc_t::io_error, "i/o blocked error"},
    {10 | (12 << 8), errc_t::io_error, "i/o nomem error"},
    {10 | (13 << 8), errc_t::io_error, "i/o access error"},
    {10 | (14 << 8), errc_t::io_error, "i/o check reserved lock error"},
    {10 | (15 << 8), errc_t::io_error, "i/o lock error"},
    {10 | (16 << 8), errc_t::io_error, "i/o close error"},
    {10 | (17 << 8), errc_t::io_error, "i/o directory close error"},
    {10 | (18 << 8), errc_t::io_error, "i/o shmopen error"},
    {10 | (19 << 8), errc_t::io_error, "i/o shmsize error"},
    {10 | (20 << 8), errc_t::io_error, "i/o shmlock error"},
    {10 | (21 << 8), errc_t::io_error, "i/o shmmap error"},
    {10 | (22 << 8), errc_t::io_error, "i/o seek error"},
};

const ResultRow* FindExact(int code) noexcept
{
    for (const ResultRow& row : ResultRows)
    {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

const ResultRow& Describe(int code) noexcept
{
    if (const ResultRow* row = FindExact(code))
        return *row;
    if (const ResultRow* row = FindExact(code & 0xff))
        return *row;
    return *FindExact(1);
}

} // namespace

ErrorCategorySQLite::~ErrorCategorySQLite() = default;

const char* ErrorCategorySQLite::name() const noexcept
{
    return "sqlite";
}

std::string ErrorCategorySQLite::message(int value) const
{
    return Describe(value).message;
}

boost::system::error_condition ErrorCategorySQLite::default_error_condition(int value) const noexcept
{
    return boost::system::errc::make_error_condition(Describe(value).condition);
}

boost::system::error_code ErrorCategorySQLite::MakeErrorCode(int result)
{
    return boost::system::error_code(result, *Instance());
}

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
