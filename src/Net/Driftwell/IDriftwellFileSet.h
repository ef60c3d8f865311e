#pragma once

#include "Net/Http/IHttpFileDownloadManager.h"

#include <string>

namespace Tavrin {
namespace IO {
namespace Channels {
class IManagedStreamChannel;
}
} // namespace IO
namespace Net {
namespace Driftwell {

// The files of the download service, by file URI: downloads and the peers that ask
// for stored files.
class IDriftwellFileSet : public IHttpFileDownloadManager
{
public:
    std::string GetPeerId() const { return GetPeerIdImpl(); }
    // Whether the store holds the file (a file whose metadata is still on its way is not
    // held yet).
    bool HasFile(const HttpUri& fileUri) { return HasFileImpl(fileUri); }
    // Gives a connected peer's stream to the file; the stream is aborted when the file
    // cannot be had.
    void AddPeer(const HttpUri& fileUri, const std::string& peer,
                 const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream)
    {
        AddPeerImpl(fileUri, peer, stream);
    }

private:
    virtual std::string GetPeerIdImpl() const = 0;
    virtual bool HasFileImpl(const HttpUri& fileUri) = 0;
    virtual void AddPeerImpl(const HttpUri& fileUri, const std::string& peer,
                             const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) = 0;
};

typedef boost::shared_ptr<IDriftwellFileSet> IDriftwellFileSetPtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
