/*
 * Rebases a path below the folder in TAVRIN_ROOT, leaving a single slash at the join.
 */
#include "Utility/Application/SystemPath.h"

#include <cstdlib>

namespace Tavrin {
namespace Utility {

std::string SystemPath(const std::string& absolutePath)
{
    const char* root = std::getenv("TAVRIN_ROOT");
    if (root == nullptr || *root == '\0')
        return absolutePath;
    std::string path(root);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // A root of "/" or "//" becomes empty, so "/var/tmp" does not turn into "//var/tmp".
    if (path == "/")
        path.clear();
    if (absolutePath.empty() || absolutePath.front() != '/')
        path.push_back('/');
    return path + absolutePath;
}

} // namespace Utility
} // namespace Tavrin
