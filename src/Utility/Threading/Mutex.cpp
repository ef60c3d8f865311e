/*
 * Forwards the virtual lock pair to a boost mutex, whose exceptions reach the caller unchanged.
 */
#include "Utility/Threading/Mutex.h"

#include <boost/thread/mutex.hpp>

namespace Tavrin {
namespace Threading {

Mutex::Mutex() : m_mutex(new boost::mutex) {}

Mutex::~Mutex() = default;

void Mutex::LockImpl()
{
    m_mutex->lock();
}

void Mutex::UnlockImpl()
{
    m_mutex->unlock();
}

} // namespace Threading
} // namespace Tavrin
