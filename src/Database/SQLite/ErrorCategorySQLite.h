#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Database {
namespace SQLite {

// SQLite result codes as error codes in the category "sqlite". An extended code the
// table does not list is described by its primary code (the low byte); a code whose
// primary code is not listed either reads as SQLITE_ERROR (1).
class ErrorCategorySQLite
    : public boost::system::error_category,
      public Utility::Singleton<ErrorCategorySQLite, Utility::CreationPolicyNew<ErrorCategorySQLite>,
                                Utility::LifetimePolicyAtExit<ErrorCategorySQLite>>
{
public:
    ~ErrorCategorySQLite() override;

    const char* name() const noexcept override;
    std::string message(int value) const override;
    // The row's condition in the generic category.
    boost::system::error_condition default_error_condition(int value) const noexcept override;

    // The SQLite result code in this category.
    static boost::system::error_code MakeErrorCode(int result);

private:
    friend struct Utility::CreationPolicyNew<ErrorCategorySQLite>;
    ErrorCategorySQLite() = default;
};

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
