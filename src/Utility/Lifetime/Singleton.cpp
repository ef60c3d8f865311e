/*
 * Hands out one mutex and one condition variable, allocated on first use and never deleted, so
 * they outlast static destruction.
 */
#include "Utility/Lifetime/Singleton.h"

namespace Tavrin {
namespace Utility {
namespace Detail {

std::mutex& SingletonOnceMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::condition_variable& SingletonOnceCondition()
{
    static std::condition_variable* condition = new std::condition_variable;
    return *condition;
}

} // namespace Detail
} // namespace Utility
} // namespace Tavrin
