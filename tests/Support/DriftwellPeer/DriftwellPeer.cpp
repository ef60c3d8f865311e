// A peer of the download service for the swarm tests, built from the production
// libraries: an edge endpoint with the session registry and the download manager
// component, over the edge relay alone (ICE off: the tests have no STUN server).
//
//   DriftwellPeer --edge-port P --ca-file F --id ID --log-folder DIR --data-folder DIR
//                 [--instance N] [--store-folder DIR] [--download URI DEST]
//
// The component's store lies in DIR/<program name>[/Instance_N/Driftwell] below the
// data folder, or in the store folder given (Files.sqc and Downloads there: another
// program's store, say, that it is to serve once this one has made it). With --download the peer downloads URI to DEST once its edge
// connection is up and says how that ended; with or without, it serves what its store
// holds to the peers that ask until its standard input ends, then stops its endpoint
// and ends with status 0 (bad arguments: 2; no edge connection within 30 s: 1).
//
// Lines on standard output, each flushed:
//   "connected"                          the endpoint's edge connection is up
//   "downloaded TYPE"                    the download completed with the media type
//   "failed CATEGORY VALUE MESSAGE"      the download failed
// Its log (Info, with the download library's namespace) goes to DIR, where the tests
// read the component's and the file's lines.

#include "Endpoint/Components/IEndpointComponentRegistry.h"
#include "Endpoint/Driftwell/DriftwellDownloadManagerComponent.h"
#include "Endpoint/Endpoint.h"
#include "Endpoint/Events/IEndpointEventMediator.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Http/HttpUri.h"
#include "Support/EdgePeerProgram.h"
#include "Utility/Logging/Logger.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace Tavrin;
using Endpoint::Driftwell::DriftwellDownloadManagerComponent;

void Say(const std::string& line)
{
    Testing::EdgePeerProgram::Say(line);
}

int Usage()
{
    std::fprintf(stderr, "usage: DriftwellPeer --edge-port P --ca-file F --id ID --log-folder DIR --data-folder DIR "
                         "[--instance N] [--store-folder DIR] [--download URI DEST]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    std::vector<std::string> download;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--download" && i + 2 < argc)
        {
            download = {argv[i + 1], argv[i + 2]};
            i += 2;
        }
        else if (i + 1 < argc)
            options[option] = argv[++i];
        else
            return Usage();
    }
    for (const char* required : {"--edge-port", "--ca-file", "--id", "--log-folder", "--data-folder"})
        if (options.count(required) == 0)
            return Usage();

    Testing::EdgePeerProgram program("DriftwellPeer", options["--log-folder"], options["--ca-file"]);
    // A file's own lines (its pieces and their hashes, its peers, its tracker reports)
    // are in the download library's log namespace, written only where it is enabled;
    // the tests read them.
    Utility::Logger::Instance()->EnableNamespace("Tavrin.Net.Driftwell");
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();

    const std::uint32_t port = static_cast<std::uint32_t>(std::atoi(options["--edge-port"].c_str()));
    const Net::WebSocketUri edgeUri("127.0.0.1", "/", "", port, true);
    const boost::filesystem::path dataFolder = options["--data-folder"];
    const boost::filesystem::path storeFolder = options["--store-folder"];
    auto component = std::make_shared<boost::shared_ptr<DriftwellDownloadManagerComponent>>();
    const Endpoint::EndpointComponentInstallers installers{
        &Endpoint::PeerToPeer::PeerToPeerSessionRegistry::Install,
        [component, dataFolder, storeFolder, &service](Endpoint::IEndpointComponentRegistry& components,
                                          const Endpoint::EndpointNetworkConfiguration& configuration) {
            DriftwellDownloadManagerComponent::Parts parts = DriftwellDownloadManagerComponent::DefaultParts();
            parts.supportFolder = dataFolder;
            if (!storeFolder.empty())
            {
                const DriftwellDownloadManagerComponent::StoreOpener open = parts.openStore;
                parts.openStore = [open, storeFolder](const boost::filesystem::path&) { return open(storeFolder); };
            }
            *component = DriftwellDownloadManagerComponent::Create(configuration, service, parts);
            components.Add<Net::IHttpFileDownloadManager>(*component);
        }};
    const Endpoint::IEndpointPtr endpoint = boost::make_shared<Endpoint::Endpoint>(
        Endpoint::EndpointNetworkConfiguration{Endpoint::EndpointAddressType::Static, options["--id"],
                                               options["--instance"], {edgeUri}, false},
        installers);
    if (!Testing::EdgePeerProgram::StartAndWaitForConnection(endpoint))
    {
        std::fprintf(stderr, "DriftwellPeer: no edge connection within 30 s\n");
        return 1;
    }
    Say("connected");

    if (!download.empty() && !Net::HttpUri::IsValid(download[0]))
        Say("failed the URI does not parse");
    else if (!download.empty())
        (*component)->AsyncDownloadFile(*Net::HttpUri::Parse(download[0]), download[1],
                                        [](const boost::system::error_code& error, const std::string& type) {
                                            if (error)
                                                Say("failed " + std::string(error.category().name()) + " " +
                                                    std::to_string(error.value()) + " " + error.message());
                                            else
                                                Say("downloaded " + type);
                                        });

    // Serves until the test closes our standard input.
    std::string line;
    while (std::getline(std::cin, line))
    {
    }
    program.StopAndJoin(endpoint);
    component->reset();
    return 0;
}
