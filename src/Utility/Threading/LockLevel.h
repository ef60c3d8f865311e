#pragma once

// Lock levels. A thread may lock a hierarchical mutex only while the last one it
// still holds has a higher level, so the bands order the libraries: application
// objects lock before endpoint objects, those before network objects, then
// process launching, then the I/O runtime. An object that wraps or owns another
// lockable object takes that object's level + 1; plain leaf mutexes use 0.

namespace Tavrin {
namespace Utility {

constexpr int ApplicationLockLevel(int n) { return 1000000000 + n; }
constexpr int IOLockLevel(int n) { return 10000000 + n; }

} // namespace Utility

namespace Endpoint {

constexpr int EndpointLockLevel(int n) { return 90000000 + n; }

} // namespace Endpoint

namespace Net {

constexpr int NetLockLevel(int n) { return 40000000 + n; }

} // namespace Net

namespace Process {

constexpr int ProcessLockLevel(int n) { return 30000000 + n; }

} // namespace Process
} // namespace Tavrin
