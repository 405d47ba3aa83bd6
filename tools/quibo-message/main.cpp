// quibo-message: prints a file that holds a flattened message, one field
// value a line.
#include "app/Message.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
	if (argc != 2 || argv[1][0] == '-') {
		fprintf(stderr, "usage: quibo-message FILE\n"
						"Prints the flattened message in FILE, one field value a line.\n");
		return argc == 2 && strcmp(argv[1], "--help") == 0 ? 0 : 2;
	}
	std::ifstream file(argv[1], std::ios::binary);
	if (!file) {
		fprintf(stderr, "quibo-message: %s: %s\n", argv[1], strerror(errno));
		return 1;
	}
	std::string data((std::istreambuf_iterator<char>(file)), {});
	BMessage message;
	status_t status = message.Unflatten(data.data(), data.size());
	if (status != B_OK) {
		fprintf(stderr, "quibo-message: %s: not a flattened message (%s)\n", argv[1],
			status_text(status));
		return 1;
	}
	fputs(message.ToString().c_str(), stdout);
	return 0;
}
