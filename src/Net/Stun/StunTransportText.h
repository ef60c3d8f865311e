#pragma once

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <iosfwd>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// The text form of a transport id, made once and never changed afterwards. Copies
// share the one string: ids are copied into every transaction, completion, route and
// record, and the text is read only for log lines. It reads as a const std::string
// (conversion, comparison, concatenation, streaming); assigning a new text replaces
// it for this copy alone.
class StunTransportText
{
public:
    StunTransportText();
    StunTransportText(const std::string& text);
    StunTransportText(std::string&& text);
    StunTransportText(const char* text);

    const std::string& str() const { return m_text ? *m_text : Empty(); }
    operator const std::string&() const { return str(); }

    bool empty() const { return str().empty(); }
    std::size_t size() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }

    bool operator==(const StunTransportText& other) const { return m_text == other.m_text || str() == other.str(); }
    bool operator!=(const StunTransportText& other) const { return !(*this == other); }

private:
    static const std::string& Empty();

    boost::shared_ptr<const std::string> m_text;
};

inline bool operator==(const StunTransportText& a, const std::string& b) { return a.str() == b; }
inline bool operator==(const std::string& a, const StunTransportText& b) { return a == b.str(); }
inline bool operator==(const StunTransportText& a, const char* b) { return a.str() == b; }
inline bool operator==(const char* a, const StunTransportText& b) { return a == b.str(); }
inline bool operator!=(const StunTransportText& a, const std::string& b) { return a.str() != b; }
inline bool operator!=(const std::string& a, const StunTransportText& b) { return a != b.str(); }
inline bool operator!=(const StunTransportText& a, const char* b) { return a.str() != b; }
inline bool operator!=(const char* a, const StunTransportText& b) { return a != b.str(); }

inline std::string operator+(const StunTransportText& a, const std::string& b) { return a.str() + b; }
inline std::string operator+(const StunTransportText& a, const char* b) { return a.str() + b; }
inline std::string operator+(const StunTransportText& a, char b) { return a.str() + b; }
inline std::string operator+(std::string a, const StunTransportText& b) { return a.append(b.str()); }
inline std::string operator+(const char* a, const StunTransportText& b) { return a + b.str(); }
inline std::string operator+(char a, const StunTransportText& b) { return a + b.str(); }

std::ostream& operator<<(std::ostream& out, const StunTransportText& text);

} // namespace Stun
} // namespace Net
} // namespace Tavrin
