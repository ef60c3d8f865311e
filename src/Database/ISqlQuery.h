#pragma once

#include "Database/ISqlStatement.h"

#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Database {

// A statement that yields rows. Execute runs it up to its first row; Next steps on;
// HasRow tells whether the last step produced one. Columns are numbered from 0. The
// optional getters always hold a value: a NULL column gives the typed getter's value
// for NULL (0, false, empty text, empty buffer).
class ISqlQuery : public virtual ISqlStatement
{
public:
    // Writes "[SqlCommand] " and the SQL text at Debug, then runs the statement.
    void Execute();
    bool HasRow() { return DoHasRow(); }
    void Next() { DoNext(); }
    int GetColumnCount() { return DoGetColumnCount(); }

    double GetDouble(int column) { return DoGetDouble(column); }
    std::int32_t GetInt32(int column) { return DoGetInt32(column); }
    std::int64_t GetInt64(int column) { return DoGetInt64(column); }
    Utility::Utf8String GetUtf8String(int column) { return DoGetUtf8String(column); }
    std::string GetString(int column) { return DoGetString(column); }
    std::wstring GetWideString(int column) { return DoGetWideString(column); }
    Utility::SimpleBuffer GetBlob(int column) { return DoGetBlob(column); }
    // Reads the basic ISO text; text of another form throws boost.date_time's exception.
    boost::posix_time::ptime GetDateTime(int column);
    bool GetBool(int column) { return DoGetBool(column); }

    boost::optional<double> GetOptionalDouble(int column) { return DoGetOptionalDouble(column); }
    boost::optional<std::int32_t> GetOptionalInt32(int column) { return DoGetOptionalInt32(column); }
    boost::optional<std::int64_t> GetOptionalInt64(int column) { return DoGetOptionalInt64(column); }
    boost::optional<Utility::Utf8String> GetOptionalUtf8String(int column) { return DoGetOptionalUtf8String(column); }
    boost::optional<std::string> GetOptionalString(int column) { return DoGetOptionalString(column); }
    boost::optional<std::wstring> GetOptionalWideString(int column) { return DoGetOptionalWideString(column); }
    boost::optional<Utility::SimpleBuffer> GetOptionalBlob(int column) { return DoGetOptionalBlob(column); }
    boost::optional<boost::posix_time::ptime> GetOptionalDateTime(int column);
    boost::optional<bool> GetOptionalBool(int column) { return DoGetOptionalBool(column); }

protected:
    virtual void DoExecute() = 0;
    virtual bool DoHasRow() = 0;
    virtual void DoNext() = 0;
    virtual int DoGetColumnCount() = 0;

    virtual double DoGetDouble(int column) = 0;
    virtual std::int32_t DoGetInt32(int column) = 0;
    virtual std::int64_t DoGetInt64(int column) = 0;
    virtual Utility::Utf8String DoGetUtf8String(int column) = 0;
    virtual std::string DoGetString(int column) = 0;
    virtual std::wstring DoGetWideString(int column) = 0;
    virtual Utility::SimpleBuffer DoGetBlob(int column) = 0;
    virtual boost::posix_time::ptime DoGetDateTime(int column) = 0;
    virtual bool DoGetBool(int column) = 0;

    virtual boost::optional<double> DoGetOptionalDouble(int column) = 0;
    virtual boost::optional<std::int32_t> DoGetOptionalInt32(int column) = 0;
    virtual boost::optional<std::int64_t> DoGetOptionalInt64(int column) = 0;
    virtual boost::optional<Utility::Utf8String> DoGetOptionalUtf8String(int column) = 0;
    virtual boost::optional<std::string> DoGetOptionalString(int column) = 0;
    virtual boost::optional<std::wstring> DoGetOptionalWideString(int column) = 0;
    virtual boost::optional<Utility::SimpleBuffer> DoGetOptionalBlob(int column) = 0;
    virtual boost::optional<boost::posix_time::ptime> DoGetOptionalDateTime(int column) = 0;
    virtual boost::optional<bool> DoGetOptionalBool(int column) = 0;
};

typedef boost::shared_ptr<ISqlQuery> ISqlQueryPtr;

} // namespace Database
} // namespace Tavrin
