/*
 * Keeps the boost.asio service in a private Impl, so the class's header needs no asio header;
 * GetIOService and Stop both reach that one object.
 */
#include "IO/IOServiceSingleton.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <type_traits>

namespace Tavrin {
namespace IO {

static_assert(std::is_same<IO::io_service, boost::asio::io_service>::value,
              "IO/IOService.h must name boost.asio's own I/O service type");

class IOServiceSingleton::Impl
{
public:
    boost::asio::io_service service;
};

IOServiceSingleton::IOServiceSingleton() : m_impl(boost::make_shared<Impl>()) {}

IOServiceSingleton::~IOServiceSingleton()
{
    m_impl.reset();
}

IO::io_service& IOServiceSingleton::GetIOService()
{
    return m_impl->service;
}

void IOServiceSingleton::Stop()
{
    // Does not wait: threads may still be finishing handlers when this returns.
    m_impl->service.stop();
}

} // namespace IO
} // namespace Tavrin
