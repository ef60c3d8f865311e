/*
 * Closes the held stream; null is skipped because fclose needs an open stream.
 */
#include "Utility/Files/StdioFileHandle.h"

namespace Tavrin {
namespace Utility {

StdioFileHandle::~StdioFileHandle()
{
    if (m_stream != nullptr)
        std::fclose(m_stream);
}

} // namespace Utility
} // namespace Tavrin
