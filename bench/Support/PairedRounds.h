#pragma once

// Ours and its reference measured in short rounds that alternate, so that whatever
// changes on the machine meanwhile (a build starting on other cores, the disk's
// write-back) falls on both sides rather than on one. The figure is the median of the
// rounds' ratios; the lowest and highest are kept beside it to show the spread, and
// so are each side's own rates.
//
// Each side is a callable taking a count and doing that many operations; one that
// cannot go on throws, and the measurement ends with its exception.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace Tavrin {
namespace Bench {

struct Spread
{
    double lowest = 0;
    double median = 0;
    double highest = 0;
};

inline Spread SpreadOf(std::vector<double> values)
{
    Spread spread;
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    spread.lowest = values.front();
    spread.median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    spread.highest = values.back();
    return spread;
}

struct PairedResult
{
    Spread ratio; // ours' operations per second over the reference's, round by round
    Spread oursRate; // operations per second
    Spread referenceRate;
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

// Both sides once to warm up, then rounds of count operations of each, ours first in
// the odd rounds. onRound(round, oursFirst, oursRate, referenceRate) is called after
// each round, round counted from 1.
template <class Ours, class Reference, class OnRound>
PairedResult MeasurePairedRounds(Ours&& ours, Reference&& reference, std::size_t rounds, std::size_t count,
                                 OnRound onRound)
{
    SecondsFor(ours, count);
    SecondsFor(reference, count);
    std::vector<double> ratios;
    std::vector<double> oursRates;
    std::vector<double> referenceRates;
    for (std::size_t round = 1; round <= rounds; ++round)
    {
        const bool oursFirst = round % 2 == 1;
        const double first = oursFirst ? SecondsFor(ours, count) : SecondsFor(reference, count);
        const double second = oursFirst ? SecondsFor(reference, count) : SecondsFor(ours, count);
        const double oursRate = count / std::max(oursFirst ? first : second, 1e-12);
        const double referenceRate = count / std::max(oursFirst ? second : first, 1e-12);
        oursRates.push_back(oursRate);
        referenceRates.push_back(referenceRate);
        ratios.push_back(oursRate / referenceRate);
        onRound(round, oursFirst, oursRate, referenceRate);
    }
    PairedResult result;
    result.ratio = SpreadOf(ratios);
    result.oursRate = SpreadOf(oursRates);
    result.referenceRate = SpreadOf(referenceRates);
    result.rounds = rounds;
    result.operationsPerRound = count;
    return result;
}

template <class Ours, class Reference>
PairedResult MeasurePairedRounds(Ours&& ours, Reference&& reference, std::size_t rounds, std::size_t count)
{
    return MeasurePairedRounds(ours, reference, rounds, count, [](std::size_t, bool, double, double) {});
}

// The same with the count chosen from the reference, so that one side's round lasts
// about roundSeconds.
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
    return MeasurePairedRounds(ours, reference, rounds, count);
}

inline void PrintPaired(const char* name, const PairedResult& result, double goal)
{
    // Three places for the median: a median of 0.895 is not the goal of 0.9.
    std::printf("%-44s median ratio %.3f (rounds %.2f-%.2f, %zu rounds of %zu), goal >= %.2f: %s\n", name,
                result.ratio.median, result.ratio.lowest, result.ratio.highest, result.rounds,
                result.operationsPerRound, goal, result.ratio.median >= goal ? "met" : "missed");
}

} // namespace Bench
} // namespace Tavrin
