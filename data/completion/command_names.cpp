// quibo-command-names: prints the names of the commands a user sends, one a
// line, in the order quibo-send lists them; with --signature, the player's
// signature instead. Run at build time only (never installed): the shell
// completions and quibo-send's manual page take their list of codes from it,
// so a code added to kUserCommands appears in them by itself.
#include "QuiboCommands.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
	if (argc == 2 && strcmp(argv[1], "--signature") == 0) {
		printf("%s\n", QuiboCommands::kPlayerSignature);
		return 0;
	}
	if (argc != 1) {
		fputs("usage: quibo-command-names [--signature]\n", stderr);
		return 2;
	}
	for (uint32 code : QuiboCommands::kUserCommands)
		printf("%c%c%c%c\n", char(code >> 24), char(code >> 16), char(code >> 8), char(code));
	return 0;
}
