#pragma once

#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <map>
#include <string>

namespace Tavrin {
namespace Net {

// An error category made at run time under a name that a peer sent, whose texts are
// the descriptions received with its codes. A code of it stands only for itself (its
// condition is the same code in this category). It keeps the texts of at most
// MaxMessages() codes: a peer that sends ever new codes cannot make it grow without
// bound; a code that finds the table full keeps reading "unknown error".
class ErrorCategoryDynamic : public boost::system::error_category
{
public:
    explicit ErrorCategoryDynamic(const std::string& name);
    virtual ~ErrorCategoryDynamic();

    static constexpr std::size_t MaxMessages() { return 256; }

    const char* name() const noexcept override;
    std::string message(int value) const override;
    boost::system::error_condition default_error_condition(int value) const noexcept override;

    // Stores or replaces the text of a code (a new code only while the table has room).
    void SetMessage(int code, const std::string& text);

private:
    const std::string m_name;
    mutable Utility::HierarchicalMutex m_mutex;
    std::map<int, std::string> m_messages;
};

} // namespace Net
} // namespace Tavrin
