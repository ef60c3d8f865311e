#pragma once

// A prepared SQL statement with positional parameters, numbered from 0 here (an
// engine maps index i to its own numbering). Callers use the public non-virtual
// operations; an engine implements the virtual ones. Every failure throws
// DatabaseException; nothing returns an error code. One thread at a time per object.

#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Text/StringTypes.h"

#include <boost/noncopyable.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace boost {
namespace posix_time {
class ptime;
} // namespace posix_time
} // namespace boost

namespace Tavrin {
namespace Database {

class ISqlStatement : private boost::noncopyable
{
public:
    virtual ~ISqlStatement() = default;

    // The statement's SQL text; empty when the engine keeps none.
    virtual std::string GetSql() const = 0;
    virtual int GetParameterCount() const = 0;

    void BindParameter(int index, double value) { DoBindParameterDouble(index, value); }
    void BindParameter(int index, std::int32_t value) { DoBindParameterInt32(index, value); }
    void BindParameter(int index, std::int64_t value) { DoBindParameterInt64(index, value); }
    // Narrow text is UTF-8.
    void BindParameter(int index, const std::string& value) { DoBindParameterString(index, value); }
    // Spares a literal the conversion to bool, which would otherwise win.
    void BindParameter(int index, const char* value) { DoBindParameterString(index, std::string(value)); }
    void BindParameter(int index, const std::wstring& value) { DoBindParameterWideString(index, value); }
    void BindParameter(int index, const wchar_t* value) { DoBindParameterWideString(index, std::wstring(value)); }
    void BindParameter(int index, const Utility::SimpleBuffer& value) { DoBindParameterBlob(index, value); }
    // Bound as its basic ISO text (20150701T130509, or 20150701T130509.250000).
    void BindParameter(int index, const boost::posix_time::ptime& value) { DoBindParameterDateTime(index, value); }
    // Bound as the integer 0 or 1.
    void BindParameter(int index, bool value) { DoBindParameterBool(index, value); }
    void BindParameterUtf8String(int index, const Utility::Utf8String& value)
    {
        DoBindParameterUtf8String(index, value);
    }
    void BindParameterNull(int index) { DoBindParameterNull(index); }

    // Resets every parameter to NULL.
    virtual void ClearBindings() = 0;
    virtual void Reserved() = 0;
    // The engine's statement handle (SQLite: sqlite3_stmt*).
    virtual void* GetNativeHandle() const = 0;

    // Throws DatabaseException with "SQL statement executed successfully but returned
    // unexpected row count", the SQL text and the three counts (the maximum only when
    // there is one).
    [[noreturn]] void ThrowUnexpectedRowCount(int actual, int minimum, const boost::optional<int>& maximum) const;

protected:
    virtual void DoBindParameterDouble(int index, double value) = 0;
    virtual void DoBindParameterInt32(int index, std::int32_t value) = 0;
    virtual void DoBindParameterInt64(int index, std::int64_t value) = 0;
    virtual void DoBindParameterUtf8String(int index, const Utility::Utf8String& value) = 0;
    virtual void DoBindParameterString(int index, const std::string& value) = 0;
    virtual void DoBindParameterWideString(int index, const std::wstring& value) = 0;
    virtual void DoBindParameterBlob(int index, const Utility::SimpleBuffer& value) = 0;
    virtual void DoBindParameterDateTime(int index, const boost::posix_time::ptime& value) = 0;
    virtual void DoBindParameterBool(int index, bool value) = 0;
    virtual void DoBindParameterNull(int index) = 0;
};

typedef boost::shared_ptr<ISqlStatement> ISqlStatementPtr;

} // namespace Database
} // namespace Tavrin
