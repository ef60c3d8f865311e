#include "IO/IOWorkGuard.h"

#include <boost/asio/io_service.hpp>

namespace Tavrin {
namespace IO {

class IOWorkGuard::Impl
{
public:
    explicit Impl(IO::io_service& service) : work(service) {}

    boost::asio::io_service::work work;
};

IOWorkGuard::IOWorkGuard(IO::io_service& service) : m_impl(new Impl(service)) {}

IOWorkGuard::~IOWorkGuard()
{
    // The pointer is cleared before the work object goes, so nothing can reach
    // a half-destroyed guard.
    std::unique_ptr<Impl> impl(std::move(m_impl));
}

} // namespace IO
} // namespace Tavrin
