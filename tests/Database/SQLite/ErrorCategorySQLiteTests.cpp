/*
 * Checks the SQLite error category against a table of result codes, each with the portable
 * condition and the text expected for it. One loop builds an error code from each row and compares
 * its category, message and condition. The table also holds codes that the category does not list,
 * to pin down what they fall back to. A set of the codes seen then guards the table itself against
 * missing or repeated rows.
 */
#include "Database/SQLite/ErrorCategorySQLite.h"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include <set>

namespace Tavrin {
namespace Database {
namespace SQLite {
namespace {

using boost::system::errc::errc_t;

// One expectation: the raw result code put in, and what the error code made from it must report.
struct Row
{
    // May be an extended code, which carries its primary code in the low byte: 10 + (30 << 8) is
    // 7690, and its low byte is 10 again.
    int code;
    // Several codes may share a condition, as 5 and 6 do, so it does not identify the row; 0, 100
    // and 101 all count as success.
    errc_t condition;
    const char* message;
};

// Every row the category lists, each with the condition and the message it must give.
const Row Rows[] = {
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
    {266, errc_t::io_error, "i/o read error"},
    {522, errc_t::io_error, "i/o short read error"},
    {778, errc_t::io_error, "i/o write error"},
    {1034, errc_t::io_error, "i/o fsync error"},
    {1290, errc_t::io_error, "i/o directory fsync error"},
    {1546, errc_t::io_error, "i/o truncate error"},
    {1802, errc_t::io_error, "i/o fstat error"},
    {2058, errc_t::io_error, "i/o unlock error"},
    {2314, errc_t::io_error, "i/o rdlock error"},
    {2570, errc_t::io_error, "i/o delete error"},
    {2826, errc_t::io_error, "i/o blocked error"},
    {3082, errc_t::io_error, "i/o nomem error"},
    {3338, errc_t::io_error, "i/o access error"},
    {3594, errc_t::io_error, "i/o check reserved lock error"},
    {3850, errc_t::io_error, "i/o lock error"},
    {4106, errc_t::io_error, "i/o close error"},
    {4362, errc_t::io_error, "i/o directory close error"},
    {4618, errc_t::io_error, "i/o shmopen error"},
    {4874, errc_t::io_error, "i/o shmsize error"},
    {5130, errc_t::io_error, "i/o shmlock error"},
    {5386, errc_t::io_error, "i/o shmmap error"},
    {5642, errc_t::io_error, "i/o seek error"},
    // Not listed: an extended code reads as its primary code, anything else as code 1.
    {10 + (30 << 8), errc_t::io_error, "disk i/o error"},
    {19 + (6 << 8), errc_t::invalid_argument, "constraint failed"},
    {27, errc_t::invalid_argument, "SQL error or missing database"},
    {-1, errc_t::invalid_argument, "SQL error or missing database"},
};

// The checks are EXPECTs, so one wrong row does not hide the rows after it.
TEST(ErrorCategorySQLiteTest, EveryResultCodeHasItsConditionAndMessage)
{
    const boost::system::error_category& category = *ErrorCategorySQLite::Instance();
    // Compares the characters, not the pointers. Code that recognises these errors by the
    // category's name, as SqliteCode in the database test support does, depends on this exact
    // text.
    EXPECT_STREQ(category.name(), "sqlite");
    std::set<int> listed;
    for (const Row& row : Rows)
    {
        // All rows fail on the same source lines; the trace adds the code, which tells them apart.
        SCOPED_TRACE(row.code);
        const boost::system::error_code code = ErrorCategorySQLite::MakeErrorCode(row.code);
        // Compares addresses: the error code must refer to the singleton itself, not to another
        // category object with the same name.
        EXPECT_EQ(&code.category(), &category);
        EXPECT_EQ(code.message(), row.message);
        // Both sides are conditions, so value and category must match, and the expected one
        // belongs to boost's generic category.
        EXPECT_EQ(code.default_error_condition(), boost::system::errc::make_error_condition(row.condition));
        // Comparing a code with a condition asks the categories' equivalent() functions. This is
        // the form callers write, and it could fail even when the default condition above is
        // right.
        EXPECT_TRUE(code == boost::system::errc::make_error_condition(row.condition));
        // Inserts the code from the table, not the value of the error code, so a fallback such as
        // 27 counts as an entry of its own beside code 1.
        listed.insert(row.code);
    }
    // The 57 rows of the category and the four fallbacks, none twice.
    EXPECT_EQ(listed.size(), 57u + 4u);
}

} // namespace
} // namespace SQLite
} // namespace Database
} // namespace Tavrin
