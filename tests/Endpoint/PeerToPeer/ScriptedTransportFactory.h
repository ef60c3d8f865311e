#pragma once
// A factory of scripted transports for the tests of the multiple-connection
// transport and the session: each Create makes a new ScriptedTransport of the
// factory's name and keeps it, so the test can raise its reports and look at what
// was asked of it.
#include "Endpoint/PeerToPeer/IPeerToPeerTransportFactory.h"
#include "Endpoint/PeerToPeer/ScriptedTransport.h"

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class ScriptedTransportFactory : public Endpoint::PeerToPeer::IPeerToPeerTransportFactory
{
public:
    explicit ScriptedTransportFactory(const std::string& name) : m_name(name) {}

    std::vector<boost::shared_ptr<ScriptedTransport>> made;

    const boost::shared_ptr<ScriptedTransport>& Last() const { return made.back(); }
    int Starts() const
    {
        int starts = 0;
        for (const auto& transport : made)
            starts += transport->starts;
        return starts;
    }

private:
    Utility::Utf8String GetNameImpl() const override { return m_name; }
    Utility::Utf8String GetDisplayNameImpl() const override { return m_name; }
    Endpoint::PeerToPeer::IPeerToPeerTransportPtr CreateImpl(IO::io_service& service,
                                                             Endpoint::PeerToPeer::PeerToPeerSessionRole) override
    {
        made.push_back(boost::make_shared<ScriptedTransport>(service, m_name));
        made.back()->info = m_name + "-info";
        return made.back();
    }

    const std::string m_name;
};

} // namespace Testing
} // namespace Tavrin
