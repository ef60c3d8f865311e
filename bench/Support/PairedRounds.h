#pragma once

// Ours and its reference measured in short rounds that alternate, so that whatever
// changes on the machine meanwhile (a build starting on other cores, the disk's
// write-back) falls on both sides rather than on one. The figure is the median of the
// rounds' ratios; the lowest and highest are printed beside it to show the spread.
//
// Each side is a callable taking a count and doing that many operations.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace Tavrin {
namespace Bench {

struct PairedResult
{
    double median = 0; // ours' operations per second over the reference's
    double lowest = 0;
    double highest = 0;
    std::size_t rounds = 0;
    std::size_t operationsPerRound = 0;
};

template <class Operations>
double SecondsFor(Operations& operations, std::size_t count)
{
    const auto start = std::chrono::steady_clock::now();
    operations(count);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The count is chosen once, from the reference, so that one side's round lasts about
// roundSeconds.
template <class Ours, class Reference>
PairedResult MeasurePaired(Ours ours, Reference reference, std::size_t rounds, double roundSeconds = 0.2)
{
    std::size_t count = 1;
    for (;;)
    {
        const double seconds = SecondsFor(reference, count);
        if (seconds >= roundSeconds / 4 || count >= (std::size_t(1) << 30))
        {
            count = std::max<std::size_t>(1, static_cast<std::size_t>(count * roundSeconds / std::max(seconds, 1e-9)));
            break;
        }
        count *= 2;
    }
    SecondsFor(ours, count); // warm-up, so that neither side pays for first use

    std::vector<double> ratios;
    for (std::size_t round = 0; round < rounds; ++round)
    {
        double oursSeconds = 0;
        double referenceSeconds = 0;
        if (round % 2 == 0)
        {
            oursSeconds = SecondsFor(ours, count);
            referenceSeconds = SecondsFor(reference, count);
        }
        else
        {
            referenceSeconds = SecondsFor(reference, count);
            oursSeconds = SecondsFor(ours, count);
        }
        ratios.push_back(referenceSeconds / std::max(oursSeconds, 1e-12));
    }
    std::sort(ratios.begin(), ratios.end());
    PairedResult result;
    result.rounds = ratios.size();
    result.operationsPerRound = count;
    if (!ratios.empty())
    {
        const std::size_t middle = ratios.size() / 2;
        result.median = ratios.size() % 2 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
        result.lowest = ratios.front();
        result.highest = ratios.back();
    }
    return result;
}

inline void PrintPaired(const char* name, const PairedResult& result, double goal)
{
    std::printf("%-44s median ratio %.2f (rounds %.2f-%.2f, %zu rounds of %zu), goal >= %.2f\n", name,
                result.median, result.lowest, result.highest, result.rounds, result.operationsPerRound, goal);
}

} // namespace Bench
} // namespace Tavrin
