#pragma once

#include <string>

namespace Tavrin {
namespace Utility {

// A fixed system path of the endpoint (absolute, such as "/Library/Preferences/TavrinD.ini"
// or "/var/tmp") as this process uses it: the same path below the folder named by
// the environment variable TAVRIN_ROOT when that is set and not empty
// ("$TAVRIN_ROOT/Library/Preferences/TavrinD.ini"), else the path unchanged. Every
// system path goes through here, so that tests and sandboxed runs never touch the
// real system. The variable is read at each call.
std::string SystemPath(const std::string& absolutePath);

} // namespace Utility
} // namespace Tavrin
