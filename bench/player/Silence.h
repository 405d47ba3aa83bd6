// The silence of a recording, for the benchmarks of the playback engine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

// The longest run of samples quieter than threshold between the first sound
// and the last.
inline size_t longest_silence(const float* samples, size_t n, float threshold)
{
	size_t first = 0, last = n;
	while (first < n && std::fabs(samples[first]) < threshold)
		first++;
	while (last > first && std::fabs(samples[last - 1]) < threshold)
		last--;
	size_t longest = 0, run = 0;
	for (size_t i = first; i < last; i++) {
		run = std::fabs(samples[i]) < threshold ? run + 1 : 0;
		longest = std::max(longest, run);
	}
	return longest;
}
