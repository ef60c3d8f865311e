#pragma once

#include "Database/ISqlConnection.h"
#include "Net/Driftwell/IDriftwellPersistence.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Tavrin {
namespace Endpoint {

// The download store in the encrypted SQLite database: one row of the table
// "DriftwellFile" (Uri, Metadata, FilePath, PieceCount, PieceBitmap) per file. Each
// call makes its own statements and drops them at its end, so calls from several
// threads share only the connection, which the factory opens serialized. Every
// failure of the database layer passes as Database::DatabaseException.
class DriftwellPersistenceSQLite : public Net::Driftwell::IDriftwellPersistence
{
public:
    // Opens the database (created, or replaced when it cannot be read) and creates the
    // table when it does not exist yet. New files are assembled in downloadsFolder.
    DriftwellPersistenceSQLite(const std::string& downloadsFolder, const boost::filesystem::path& databasePath,
                               const Utility::SimpleBuffer& key);
    // The same over a connection the caller opened.
    DriftwellPersistenceSQLite(const std::string& downloadsFolder, const Database::ISqlConnectionPtr& connection);

protected:
    bool ExistsImpl(const Net::HttpUri& fileUrl) override;
    void AddImpl(const Net::HttpUri& fileUrl, const Net::Driftwell::DownloadFileMetadataPtr& metadata) override;
    void RemoveImpl(const Net::HttpUri& fileUrl) override;
    Net::Driftwell::DownloadFileMetadataPtr GetMetadataImpl(const Net::HttpUri& fileUrl) override;
    boost::filesystem::path GetFilePathImpl(const Net::HttpUri& fileUrl) override;
    Net::Driftwell::PieceBitset GetPieceBitmapImpl(const Net::HttpUri& fileUrl) override;
    void UpdatePieceBitmapImpl(const Net::HttpUri& fileUrl, const Net::Driftwell::PieceBitset& held) override;

private:
    // The record's SELECT, run up to its first row.
    Database::ISqlQueryPtr Select(const Net::HttpUri& fileUrl);

    std::string m_downloadsFolder;
    Database::ISqlConnectionPtr m_connection;
};

} // namespace Endpoint
} // namespace Tavrin
