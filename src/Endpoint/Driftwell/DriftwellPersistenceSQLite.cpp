/*
 * Stores, for a file URI, what a download needs to be picked up again: the metadata as JSON text,
 * the path the file is assembled at and a bitmap with one bit per piece. AddImpl writes the whole
 * row with no piece held, UpdatePieceBitmapImpl later replaces the bitmap alone, and RemoveImpl
 * drops the row. The getters of stored values go through Select and pick their column by its
 * position in SelectSql. The constructor creates the table on the shared connection, so the other
 * statements can count on it.
 */
#include "Endpoint/Driftwell/DriftwellPersistenceSQLite.h"

#include "Database/DatabaseException.h"
#include "Endpoint/Driftwell/DriftwellLocalFileName.h"
#include "Database/SQLite/SQLiteConnectionFactory.h"
#include "Json/JsonText.h"
#include "Net/Driftwell/JsonSerializationDownloadFileMetadata.h"
#include "Utility/Exceptions/ErrorInfoTags.h"
#include "Utility/Random/ThreadLocalRandomGenerator.h"
#include "Utility/Text/StringConversion.h"

#include <boost/make_shared.hpp>

#include <cstdint>
#include <cstring>

namespace Tavrin {
namespace Endpoint {
namespace {

const char* const CreateTableSql =
    "CREATE TABLE IF NOT EXISTS DriftwellFile (Uri TEXT NOT NULL PRIMARY KEY,Metadata TEXT NOT NULL,FilePath TEXT NOT "
    "NULL,PieceCount INTEGER NOT NULL,PieceBitmap BLOB NOT NULL)";
const char* const ExistsSql = "SELECT COUNT(*) FROM DriftwellFile WHERE Uri = ?";
// OR IGNORE leaves an existing row for the same Uri untouched and changes no row, so a repeated
// add never resets a bitmap. AddImpl expects exactly one changed row, which a duplicate does not
// give.
const char* const InsertSql =
    "INSERT OR IGNORE INTO DriftwellFile (Uri, Metadata, FilePath, PieceCount, PieceBitmap) VALUES (?, ?, ?, ?, ?)";
const char* const DeleteSql = "DELETE FROM DriftwellFile WHERE Uri = ?";
// The getters address these columns by index, 0 to 3, so a change of the order here must be made
// there too.
const char* const SelectSql = "SELECT Metadata, FilePath, PieceCount, PieceBitmap FROM DriftwellFile WHERE Uri = ?";
const char* const UpdateSql = "UPDATE DriftwellFile SET PieceBitmap = ? WHERE Uri = ?";

// Where a new file is assembled: directly in the downloads folder, whatever the name
// the server sent, with a random suffix so that two files of one name do not meet.
boost::filesystem::path NewFilePath(const std::string& downloadsFolder, const std::wstring& fileName)
{
    // The random suffix makes the path impossible to compute again from the name, which is why
    // AddImpl stores it and GetFilePathImpl reads it back.
    return boost::filesystem::path(downloadsFolder) /
           (DriftwellLocalFileName(fileName) + "_" + Utility::ThreadLocalRandomGenerator::Instance()->GenerateBase32(16));
}

} // namespace

DriftwellPersistenceSQLite::DriftwellPersistenceSQLite(const std::string& downloadsFolder,
                                                       const boost::filesystem::path& databasePath,
                                                       const Utility::SimpleBuffer& key)
    : DriftwellPersistenceSQLite(downloadsFolder,
                                 Database::SQLite::SQLiteConnectionFactory::Instance()->Open(databasePath, key))
{
}

DriftwellPersistenceSQLite::DriftwellPersistenceSQLite(const std::string& downloadsFolder,
                                                       const Database::ISqlConnectionPtr& connection)
    : m_downloadsFolder(downloadsFolder), m_connection(connection)
{
    // Runs at each construction; IF NOT EXISTS keeps the rows of an earlier run. A CREATE has no
    // meaningful row count, hence Any.
    m_connection->CreateCommand(CreateTableSql)->Execute(Database::ExpectedRowCount::Any);
}

bool DriftwellPersistenceSQLite::ExistsImpl(const Net::HttpUri& fileUrl)
{
    const Database::ISqlQueryPtr query = m_connection->CreateQuery(ExistsSql);
    query->BindParameter(0, fileUrl.ToString());
    query->Execute();
    // COUNT(*) yields a row even when nothing matches, so column 0 can be read without a check.
    // The primary key limits the count to 0 or 1.
    return query->GetInt32(0) == 1;
}

void DriftwellPersistenceSQLite::AddImpl(const Net::HttpUri& fileUrl,
                                         const Net::Driftwell::DownloadFileMetadataPtr& metadata)
{
    const std::uint64_t pieceCount = metadata->GetPieceCount();
    // One bit per piece, rounded up to whole bytes: 8 pieces give 15 / 8 = 1 byte, 10 pieces give
    // 17 / 8 = 2.
    Utility::SimpleBuffer bitmap(static_cast<std::size_t>((pieceCount + 7) / 8));
    std::memset(bitmap.GetData(), 0, bitmap.GetSize());
    const boost::filesystem::path filePath = NewFilePath(m_downloadsFolder, metadata->GetFileName());

    const Database::ISqlCommandPtr insert = m_connection->CreateCommand(InsertSql);
    insert->BindParameter(0, fileUrl.ToString());
    insert->BindParameter(1, Json::JsonToString(Net::Driftwell::SerializeFileMetadata(*metadata)));
    // Stored as wide text; GetFilePathImpl undoes this with WideToMultiByte, so the two
    // conversions must stay a pair.
    insert->BindParameter(2, Utility::MultiByteToWide(filePath.string()));
    insert->BindParameter(3, static_cast<std::int32_t>(pieceCount));
    insert->BindParameter(4, bitmap);
    insert->Execute(Database::ExpectedRowCount::ExactlyOne);
}

void DriftwellPersistenceSQLite::RemoveImpl(const Net::HttpUri& fileUrl)
{
    const Database::ISqlCommandPtr remove = m_connection->CreateCommand(DeleteSql);
    remove->BindParameter(0, fileUrl.ToString());
    // AtMostOne accepts zero rows, so removing a URI that was never added is no error.
    remove->Execute(Database::ExpectedRowCount::AtMostOne);
}

Net::Driftwell::DownloadFileMetadataPtr DriftwellPersistenceSQLite::GetMetadataImpl(const Net::HttpUri& fileUrl)
{
    const Database::ISqlQueryPtr query = Select(fileUrl);
    return boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
        Net::Driftwell::DeserializeFileMetadata(Json::StringToJson(query->GetString(0))));
}

boost::filesystem::path DriftwellPersistenceSQLite::GetFilePathImpl(const Net::HttpUri& fileUrl)
{
    const Database::ISqlQueryPtr query = Select(fileUrl);
    return boost::filesystem::path(Utility::WideToMultiByte(query->GetWideString(1)));
}

Net::Driftwell::PieceBitset DriftwellPersistenceSQLite::GetPieceBitmapImpl(const Net::HttpUri& fileUrl)
{
    const Database::ISqlQueryPtr query = Select(fileUrl);
    const std::int32_t pieceCount = query->GetInt32(2);
    const Utility::SimpleBuffer bytes = query->GetBlob(3);
    // A negative count would be resized to billions of bits.
    if (pieceCount < 0)
        throw Database::DatabaseException(TAVRIN_SOURCE_LOCATION)
            << Utility::TagErrorMessage("Negative piece count " + std::to_string(pieceCount) + " stored for " +
                                        fileUrl.ToString());
    // Each byte becomes one block, lowest bit first: piece 10 is bit 2 of byte 1.
    // UpdatePieceBitmapImpl writes the same layout.
    Net::Driftwell::PieceBitset bitmap(bytes.GetData(), bytes.GetData() + bytes.GetSize());
    // The blob holds whole bytes, so the padding bits must go: for 10 pieces, 2 bytes give 16
    // bits, cut here to 10. A blob that is too short is filled up with pieces not held.
    bitmap.resize(static_cast<std::size_t>(pieceCount));
    return bitmap;
}

void DriftwellPersistenceSQLite::UpdatePieceBitmapImpl(const Net::HttpUri& fileUrl,
                                                       const Net::Driftwell::PieceBitset& held)
{
    // One byte per block, so a set of 10 bits takes 2 bytes, the size AddImpl gave the blob.
    Utility::SimpleBuffer blob(held.num_blocks());
    boost::to_block_range(held, blob.GetData());
    const Database::ISqlCommandPtr update = m_connection->CreateCommand(UpdateSql);
    // The bitmap is parameter 0 here and the URI parameter 1, following the order of the
    // placeholders in UpdateSql.
    update->BindParameter(0, blob);
    update->BindParameter(1, fileUrl.ToString());
    update->Execute(Database::ExpectedRowCount::ExactlyOne);
}

// Returns the query already executed, so that a getter can read its column at once. The caller's
// pointer keeps the statement alive while it reads.
Database::ISqlQueryPtr DriftwellPersistenceSQLite::Select(const Net::HttpUri& fileUrl)
{
    const Database::ISqlQueryPtr query = m_connection->CreateQuery(SelectSql);
    query->BindParameter(0, fileUrl.ToString());
    query->Execute();
    return query;
}

} // namespace Endpoint
} // namespace Tavrin
