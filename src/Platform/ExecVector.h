#pragma once

#include <string>
#include <vector>

namespace Tavrin {
namespace Platform {

// The argument or environment vector that exec and posix_spawn take: a pointer to
// each of texts, in order, then a null pointer. The pointers stay valid while texts
// is neither changed nor destroyed.
std::vector<char*> ExecVector(std::vector<std::string>& texts);

} // namespace Platform
} // namespace Tavrin
