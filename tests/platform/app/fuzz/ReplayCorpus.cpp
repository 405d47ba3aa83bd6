// Runs every file of the fuzzer's corpus through the fuzzer's entry point,
// so that each build checks the inputs that once mattered.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
		return 2;
	}
	int count = 0;
	for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
		std::ifstream file(entry.path(), std::ios::binary);
		std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
		// An exact-size heap copy, so that a sanitizer build sees any overread.
		std::vector<uint8_t> input(bytes.begin(), bytes.end());
		LLVMFuzzerTestOneInput(input.data(), input.size());
		count++;
	}
	printf("%d corpus files replayed\n", count);
	return count > 0 ? 0 : 1;
}
