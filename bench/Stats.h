#pragma once

#include <algorithm>
#include <vector>

// Min, median and max of a set of measurements.
struct TStats {
    double Min = 0;
    double Median = 0;
    double Max = 0;

    static TStats Of(std::vector<double> values)
    {
        if (values.empty())
            return {};
        std::sort(values.begin(), values.end());
        return {values.front(), values[values.size() / 2], values.back()};
    }
};
