#pragma once

// Error infos that the system attaches to its exceptions, each with the printed
// form it contributes to an exception's diagnostic text (no separator is added
// around them):
//   TagErrorMessage     the text itself
//   TagErrorPath        the path as UTF-8 text; an empty path prints nothing
//   TagErrorStackTrace  "\nStack Trace:\n" and one line per frame
// Core::TagErrorCode (BaseException.h) prints "<message> (<category>:<value>)".

#include "Utility/Exceptions/IStackTrace.h"

#include <boost/exception/info.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Utility {

typedef boost::error_info<struct TagErrorMessage_, std::string> TagErrorMessage;
typedef boost::error_info<struct TagErrorPath_, boost::filesystem::path> TagErrorPath;
typedef boost::error_info<struct TagErrorStackTrace_, boost::shared_ptr<IStackTrace>> TagErrorStackTrace;

// The printed forms, found by boost.exception through argument-dependent lookup.
std::string to_string(const TagErrorMessage& info);
std::string to_string(const TagErrorPath& info);
std::string to_string(const TagErrorStackTrace& info);

} // namespace Utility
} // namespace Tavrin
