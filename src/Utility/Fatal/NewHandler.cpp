#include "Utility/Fatal/NewHandler.h"

#include "Utility/Logging/LogAt.h"
#include "Utility/Logging/Logger.h"

#include <cstdlib>

namespace Tavrin {
namespace Utility {

NewHandler::NewHandler() : m_previous(nullptr), m_message(L"Program terminated due to a memory allocation failure.")
{
    // Made now so that nothing has to be created when memory is short.
    Logger::Instance();
    m_previous = std::set_new_handler(&NewHandler::OnAllocationFailure);
}

NewHandler::~NewHandler()
{
    std::set_new_handler(m_previous);
}

void NewHandler::OnAllocationFailure()
{
    // Logging allocates too; when that fails as well, operator new calls us again
    // on the same thread: end at once instead of recursing.
    static thread_local bool inside = false;
    if (inside)
        std::abort();
    inside = true;

    try
    {
        const NewHandler& handler = *Instance();
        LogAt{LogLevel::Fatal}(handler.GetMessage());
    }
    catch (...)
    {
    }
    std::abort();
}

} // namespace Utility
} // namespace Tavrin
