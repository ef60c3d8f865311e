// Reply header lines as libcurl hands them to the HTTP client, one line per call:
// the input is split at each line feed (kept) and fed to the collector, and every
// header line's value is also taken as a content type and split. Nothing may crash,
// a value never keeps blanks at its ends, and a name lookup finds what iteration finds.

#include "Net/Http/HttpHeaderCollector.h"
#include "Net/Http/HttpResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    Tavrin::Net::HttpHeaderCollector collector;
    std::size_t start = 0;
    while (start < size)
    {
        std::size_t end = start;
        while (end < size && text[end] != '\n')
            ++end;
        if (end < size)
            ++end;
        collector.AddLine(text + start, end - start);
        start = end;
    }
    for (const auto& header : collector.GetHeaders())
    {
        const std::string& value = header.second;
        if (!value.empty() && (value.front() == ' ' || value.back() == ' ' || value.back() == '\n'))
            std::abort();
        if (collector.GetHeaders().find(header.first) == collector.GetHeaders().end())
            std::abort();
        const Tavrin::Net::HttpResponse response(200, value, "", "", collector.GetHeaders());
        if (response.GetContentType().size() > value.size() || response.GetContentType().find(';') != std::string::npos)
            std::abort();
    }
    return 0;
}
