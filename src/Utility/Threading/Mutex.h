#pragma once

#include "Utility/Threading/ILockable.h"

#include <memory>

namespace boost {
class mutex;
}

namespace Tavrin {
namespace Threading {

// A plain, non-recursive platform mutex with no lock-order check. For locks that
// never nest with others; everything else uses Utility::HierarchicalMutex.
class Mutex : public ILockable
{
public:
    Mutex();
    ~Mutex() override;

private:
    void LockImpl() override;
    void UnlockImpl() override;

    std::unique_ptr<boost::mutex> m_mutex;
};

} // namespace Threading
} // namespace Tavrin
