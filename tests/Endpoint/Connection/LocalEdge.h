#pragma once

// The local edge service of tools/edge for one test suite, in a temporary folder of
// its own (certificate and control socket), driven over its control socket ("wait ID
// 20", "drop ID", "refuse on", ...). Asked to quit when the object goes. On 127.0.0.1,
// or on an address of a network namespace of the test's (by the namespace's name).

#include "Support/LocalEdgeService.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Testing {

class LocalEdge
{
public:
    LocalEdge() : m_service(m_folder.String(), EDGE_SERVICE_SCRIPT, EDGE_SCHEMA_PROTO) {}
    LocalEdge(const std::string& namespaceName, const std::string& address)
        : m_service(m_folder.String(), EDGE_SERVICE_SCRIPT, EDGE_SCHEMA_PROTO, namespaceName, address)
    {
    }

    ~LocalEdge() { EXPECT_EQ(m_service.Quit(), 0); }

    LocalEdge(const LocalEdge&) = delete;
    LocalEdge& operator=(const LocalEdge&) = delete;

    std::uint16_t Port() const { return static_cast<std::uint16_t>(m_service.Port()); }
    std::string CaFile() const { return m_service.CaFile(); }

    // The one-line answer to a control command: "ok ..." or "error ..."; empty when
    // the service did not answer in time.
    std::string Ask(const std::string& command) { return m_service.Ask(command); }

private:
    TemporaryDirectory m_folder;
    LocalEdgeService m_service;
};

} // namespace Testing
} // namespace Tavrin
