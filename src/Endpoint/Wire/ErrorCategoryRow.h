#pragma once

#include <cstddef>

namespace Tavrin {
namespace Endpoint {

// One code of a fixed error category: its value, the generic errno it stands for and
// its text.
struct ErrorCategoryRow
{
    int code;
    int condition;
    const char* text;
};

// The first row of the table with the code, or null.
template <std::size_t N>
const ErrorCategoryRow* FindErrorCategoryRow(const ErrorCategoryRow (&rows)[N], int code)
{
    for (const ErrorCategoryRow& row : rows)
        if (row.code == code)
            return &row;
    return nullptr;
}

} // namespace Endpoint
} // namespace Tavrin
