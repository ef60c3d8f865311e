#pragma once

// Conversion between UTF-8 narrow text and wide text (wchar_t holds one Unicode
// code point). The codec is strict and complete: every input is converted whole,
// embedded NULs included, or not at all. Ill-formed UTF-8 (overlong forms, encoded
// surrogates, values above U+10FFFF, stray or missing continuation bytes) and wide
// characters that are no Unicode scalar value throw StringConversionException
// carrying TagErrorCode EILSEQ in the system category. No locale is consulted, so the
// result never depends on the process's or the machine's locale settings.
//
// The functions keep no state and take no lock; any thread may call them at any time.

#include "Utility/Text/StringTypes.h"

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Utility {

// Wide text to UTF-8. The pointer form reads up to the first NUL; a null pointer
// throws StringConversionException with EINVAL (so do the other pointer forms).
std::string WideToMultiByte(const std::wstring& text);
std::string WideToMultiByte(const wchar_t* text);

// UTF-8 to wide text. The pointer form reads up to the first NUL.
std::wstring MultiByteToWide(const std::string& text);
std::wstring MultiByteToWide(const char* text);

// The same as MultiByteToWide, named for callers that hold Utf8String.
std::wstring Utf8ToWide(const Utf8String& text);
std::wstring Utf8ToWide(const char* text);

// Whether the bytes are well-formed UTF-8 by the same rules, without converting them.
bool IsWellFormedUtf8(const char* text, std::size_t size);

// Widens 7-bit text byte by byte; a byte of 0x80 or above throws
// StringConversionException (no error code).
std::wstring AsciiToWide(const std::string& text);

} // namespace Utility
} // namespace Tavrin
