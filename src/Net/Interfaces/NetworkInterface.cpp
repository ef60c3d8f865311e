#include "Net/Interfaces/NetworkInterface.h"

namespace Tavrin {
namespace Net {

NetworkInterface::~NetworkInterface() = default;

} // namespace Net
} // namespace Tavrin
