#pragma once

// The road of a peer-to-peer session between two hosts, in network namespaces of the
// test's own: hosts A and B, each with one veth (1500 bytes) to a hub namespace that
// routes between them and holds the services both reach, the local edge and the
// STUN server, on an address of its own (ServiceAddress). The hub's firewall
// (nftables, on what it forwards) can cut the direct path between A and B by
// protocol, at the start or mid-transfer, and leaves the hosts' traffic to the
// services alone. Needs root, as NetworkNamespace does; Available() says whether all
// three could be made.
//
//   A 10.82.1.2 (ha) ---- (ca) 10.82.1.1  hub  10.82.2.1 (cb) ---- (hb) 10.82.2.2 B
//                               10.82.0.1 on its loopback: edge, STUN

#include "Net/NetworkNamespace.h"
#include "Support/OutsidePrograms.h"

#include <stdexcept>
#include <string>

namespace Tavrin {
namespace Testing {

class PeerToPeerNamespaces
{
public:
    static constexpr const char* ServiceAddress = "10.82.0.1";
    static constexpr const char* AddressOfA = "10.82.1.2";
    static constexpr const char* AddressOfB = "10.82.2.2";

    PeerToPeerNamespaces() : m_hub("p2p-hub"), m_a("p2p-a"), m_b("p2p-b")
    {
        if (!Available())
            return;
        Join(m_a, "ha", "ca", "10.82.1");
        Join(m_b, "hb", "cb", "10.82.2");
        m_hub.Ip("link set lo up");
        m_hub.Ip(std::string("addr add ") + ServiceAddress + "/32 dev lo");
        // The hub routes between the hosts.
        m_hub.EnableIpv4Forwarding();
        m_nft = OutsideProgram("nft");
        m_hub.Exec(m_nft + " add table inet road");
        m_hub.Exec(m_nft + " add chain inet road forward '{ type filter hook forward priority 0; }'");
    }

    PeerToPeerNamespaces(const PeerToPeerNamespaces&) = delete;
    PeerToPeerNamespaces& operator=(const PeerToPeerNamespaces&) = delete;

    bool Available() const { return m_hub.Available() && m_a.Available() && m_b.Available(); }

    const NetworkNamespace& A() const { return m_a; }
    const NetworkNamespace& B() const { return m_b; }
    const NetworkNamespace& Hub() const { return m_hub; }

    // Drops every packet of protocol ("tcp" or "udp") between A and B from now on,
    // both ways, without an answer: to each host, the other stops hearing.
    void Block(const std::string& protocol) const
    {
        m_hub.Exec(m_nft + " add rule inet road forward meta l4proto " + protocol + " drop");
    }

    // A command line run in a namespace, for ChildProcess: "ip netns exec NAME ...".
    static std::string In(const NetworkNamespace& space, const std::string& commandLine)
    {
        return OutsideProgram("ip") + " netns exec '" + space.Name() + "' " + commandLine;
    }

private:
    // A veth pair between host and hub, the host's end at prefix.2/24 with its default
    // route through the hub's at prefix.1/24.
    void Join(const NetworkNamespace& host, const std::string& hostEnd, const std::string& hubEnd,
              const std::string& prefix) const
    {
        host.Ip("link add " + hostEnd + " type veth peer name " + hubEnd + " netns '" + m_hub.Name() + "'");
        host.Ip("addr add " + prefix + ".2/24 dev " + hostEnd);
        m_hub.Ip("addr add " + prefix + ".1/24 dev " + hubEnd);
        host.Ip("link set lo up");
        host.Ip("link set " + hostEnd + " up");
        m_hub.Ip("link set " + hubEnd + " up");
        host.Ip("route add default via " + prefix + ".1");
    }

    NetworkNamespace m_hub;
    NetworkNamespace m_a;
    NetworkNamespace m_b;
    std::string m_nft;
};

} // namespace Testing
} // namespace Tavrin
