#include "Net/Driftwell/DriftwellPieceBitmapPersistent.h"

namespace Tavrin {
namespace Net {
namespace Driftwell {

DriftwellPieceBitmapPersistent::DriftwellPieceBitmapPersistent(const HttpUri& fileUrl,
                                                               const IDriftwellPersistencePtr& persistence)
    : DriftwellPieceBitmap(persistence->GetPieceBitmap(fileUrl)), m_fileUrl(fileUrl), m_persistence(persistence)
{
}

void DriftwellPieceBitmapPersistent::MarkAllMissingImpl()
{
    DriftwellPieceBitmap::MarkAllMissingImpl();
    Store();
}

void DriftwellPieceBitmapPersistent::MarkPieceHeldImpl(std::size_t piece)
{
    DriftwellPieceBitmap::MarkPieceHeldImpl(piece);
    Store();
}

void DriftwellPieceBitmapPersistent::MarkPieceMissingImpl(std::size_t piece)
{
    DriftwellPieceBitmap::MarkPieceMissingImpl(piece);
    Store();
}

void DriftwellPieceBitmapPersistent::Store()
{
    m_persistence->UpdatePieceBitmap(m_fileUrl, GetHeldPieces());
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
