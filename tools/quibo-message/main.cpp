// quibo-message: prints a file that holds a flattened message, one field
// value a line.
#include "app/Message.h"
#include "app/ProgramOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

const char* const kUsage = "usage: quibo-message [--] FILE\n"
                           "Prints the flattened message in FILE, one field value a line.\n";

} // namespace

int main(int argc, char** argv)
{
	quibo::answer_help_and_version(argc, argv, "quibo-message", kUsage);
	quibo::reject_options(argc, argv, "quibo-message", kUsage);
	// After "--" the file may start with "-".
	const bool endOfOptions = argc == 3 && strcmp(argv[1], "--") == 0;
	// Two forms pass: a single argument that does not begin with "-", or "--" followed by any
	// name. A lone "-" therefore gets the usage text, not standard input. Bad usage exits with 2,
	// a file that cannot be read as a message with 1.
	if (!endOfOptions && (argc != 2 || argv[1][0] == '-')) {
		fputs(kUsage, stderr);
		return 2;
	}
	const char* path = argv[argc - 1];
	std::ifstream file(path, std::ios::binary);
	if (!file) {
		fprintf(stderr, "quibo-message: %s: %s\n", path, strerror(errno));
		return 1;
	}
	// Stream buffer iterators copy each byte as it is, whitespace and zeros included. The
	// value-initialized second iterator marks the end of the stream.
	std::string data((std::istreambuf_iterator<char>(file)), {});
	BMessage message;
	status_t status = message.Unflatten(data.data(), data.size());
	if (status != B_OK) {
		fprintf(stderr, "quibo-message: %s: not a flattened message (%s)\n", path,
		        status_text(status));
		return 1;
	}
	fputs(message.ToString().c_str(), stdout);
	return 0;
}
