// Runs every file of the fuzzer's corpus through the fuzzer's entry point,
// so that each build checks the inputs that once mattered. An input that
// makes the process map far more than it holds (a header claiming a huge
// block that the parser allocates) fails the replay, as libFuzzer's malloc
// limit fails the fuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace
{

// What the whole replay may add to the process's peak of mapped memory:
// the libraries an entry point loads, and far less than any one absurd
// claim.
constexpr long long kMostPeakGrowthKb = 512 * 1024;

// VmPeak, in kB; 0 when it cannot be read.
long long peak_mapped_kb()
{
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line)) {
		if (line.rfind("VmPeak:", 0) == 0)
			return std::stoll(line.substr(7));
	}
	return 0;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
		return 2;
	}
	int count = 0;
	bool bounded = true;
	long long start = peak_mapped_kb();
	for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
		std::ifstream file(entry.path(), std::ios::binary);
		std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
		// An exact-size heap copy, so that a sanitizer build sees any overread.
		std::vector<uint8_t> input(bytes.begin(), bytes.end());
		LLVMFuzzerTestOneInput(input.data(), input.size());
		count++;
		long long growth = peak_mapped_kb() - start;
		if (bounded && start > 0 && growth > kMostPeakGrowthKb) {
			fprintf(stderr, "%s: the process's peak of mapped memory grew by %lld MB\n",
			        entry.path().c_str(), growth / 1024);
			bounded = false;
		}
	}
	printf("%d corpus files replayed\n", count);
	return count > 0 && bounded ? 0 : 1;
}
