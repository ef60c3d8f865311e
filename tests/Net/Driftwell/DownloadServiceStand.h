#pragma once

// What the download service's end-to-end tests stand on: nginx serving the files'
// metadata below www (make_metadata.py --www), the local edge, the tracker stand-in,
// and folders for the test's own files and for the downloaded copies. The test target
// defines EDGE_SERVICE_SCRIPT and EDGE_SCHEMA_PROTO.

#include "Net/Driftwell/TrackerStandIn.h"
#include "Net/HttpTestPeers.h"
#include "Support/LocalEdgeService.h"
#include "Support/TemporaryDirectory.h"

#include <functional>
#include <string>

namespace Tavrin {
namespace Testing {

struct DownloadServiceStand
{
    // extraLocations: nginx locations beside the metadata's, made from the folders.
    explicit DownloadServiceStand(
        const std::function<std::string(const DownloadServiceStand&)>& extraLocations = nullptr)
        : nginx(certificates, "    location /endpoint/fileDownloadMetadata/ { alias " + www.String() +
                                  "/endpoint/fileDownloadMetadata/; default_type application/json; }\n" +
                                  (extraLocations ? extraLocations(*this) : std::string()))
        , edge(edgeFolder.String(), EDGE_SERVICE_SCRIPT, EDGE_SCHEMA_PROTO)
    {
    }

    TemporaryDirectory folder;
    TemporaryDirectory www;
    TemporaryDirectory edgeFolder;
    TemporaryDirectory downloads;
    TestCertificates certificates{folder.String()};
    NginxPeer nginx;
    LocalEdgeService edge;
    TrackerStandIn tracker;
};

} // namespace Testing
} // namespace Tavrin
