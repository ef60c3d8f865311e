#pragma once

#include "Utility/Text/CaseInsensitiveLess.h"

#include <map>
#include <string>

namespace Tavrin {
namespace Net {

// Reply header lines, name to value; names compare without regard to case.
typedef std::map<std::string, std::string, Utility::CaseInsensitiveLess> HttpHeaderMap;

} // namespace Net
} // namespace Tavrin
