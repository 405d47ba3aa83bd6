// quibo-send: sends one command code to a running application by its
// signature, as the key filter does; --launch starts the application with
// the launch message carrying the command when it is not running. The names
// it accepts are the user's commands of QuiboCommands.h.
#include "QuiboCommands.h"
#include "app/AppDefs.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "app/ProgramOptions.h"
#include "app/Roster.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// A stuck application should not hang a command line for good.
constexpr bigtime_t kDeliveryTimeout = 5000000;

// A command's name is its code's four characters.
std::string CodeName(uint32 code)
{
	// The highest byte becomes the first character: 0x5F515251 gives _QRQ.
	return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// Built from kUserCommands on each call, so the usage text and the unknown-code message list the
// same codes that main accepts.
std::string CodeList()
{
	std::string list;
	for (uint32 code : QuiboCommands::kUserCommands)
		list += (list.empty() ? "" : " ") + CodeName(code);
	return list;
}

std::string UsageText()
{
	return "usage: quibo-send [--to SIGNATURE] [--launch] CODE\n"
	       "       quibo-send [--to SIGNATURE] [--launch] --code XXXX\n"
	       "CODE is one of: " +
	       CodeList() +
	       "\n"
	       "--code sends any four-character code (for example _QRQ to quit).\n";
}

int Usage()
{
	fputs(UsageText().c_str(), stderr);
	return 2;
}

// text must have exactly four characters: the cast reads it as an array of five, the terminator
// included. main checks the length before its first call.
uint32 Code(const char* text)
{
	return FourCC(*reinterpret_cast<const char(*)[5]>(text));
}

} // namespace

int main(int argc, char** argv)
{
	quibo::answer_help_and_version(argc, argv, "quibo-send", UsageText().c_str());
	const char* signature = QuiboCommands::kPlayerSignature;
	bool launch = false;
	const char* code = nullptr;
	bool anyCode = false;
	// The order of the tests matters. The accepted forms come first, so a --to or --code that gets
	// further down lacks its value or would be a second code. A repeated --to replaces the earlier
	// signature.
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--to") == 0 && i + 1 < argc) {
			signature = argv[++i];
		} else if (strcmp(argv[i], "--launch") == 0) {
			launch = true;
		} else if (strcmp(argv[i], "--code") == 0 && i + 1 < argc && code == nullptr) {
			// The next argument is taken whatever it begins with, so a code with a leading dash
			// can be given this way but not as a bare word.
			code = argv[++i];
			anyCode = true;
		} else if (argv[i][0] != '-' && code == nullptr) {
			code = argv[i];
		} else if (strcmp(argv[i], "--to") != 0 && strcmp(argv[i], "--code") != 0 &&
		           quibo::looks_like_option(argv[i])) {
			quibo::reject_unknown_option("quibo-send", argv[i], UsageText().c_str());
		} else if (code != nullptr && (argv[i][0] != '-' || strcmp(argv[i], "--code") == 0)) {
			const char* second = argv[i][0] != '-' ? argv[i] : i + 1 < argc ? argv[i + 1] : "";
			fprintf(stderr, "quibo-send: one command code at a time, not \"%s\" and \"%s\"\n", code,
			        second);
			return Usage();
		} else if (strcmp(argv[i], "--to") == 0 || strcmp(argv[i], "--code") == 0) {
			fprintf(stderr, "quibo-send: %s needs a value\n", argv[i]);
			return Usage();
		} else {
			fprintf(stderr, "quibo-send: \"%s\" is not a command code\n", argv[i]);
			return Usage();
		}
	}
	if (code == nullptr) {
		fprintf(stderr, "quibo-send: no command code given\n");
		return Usage();
	}
	if (strlen(code) != 4) {
		fprintf(stderr, "quibo-send: a command code has four characters, not \"%s\"\n", code);
		return anyCode ? 2 : Usage();
	}
	// --code skips the list, so codes outside the user's commands can be sent.
	if (!anyCode) {
		bool known = false;
		for (uint32 valid : QuiboCommands::kUserCommands)
			known = known || valid == Code(code);
		if (!known) {
			fprintf(stderr, "quibo-send: unknown command code '%s'; valid codes: %s\n", code,
			        CodeList().c_str());
			return 2;
		}
	}

	BMessage command(Code(code));
	status_t status;
	// The lookup by signature decides the rest: B_OK leads to sending, B_BAD_VALUE means a
	// malformed signature, and other results count as not running.
	BMessenger messenger(signature, -1, &status);
	if (status == B_OK) {
		// The empty BMessenger names no target for a reply, so success means the command was
		// delivered, not that it was carried out.
		status = messenger.SendMessage(&command, BMessenger(), kDeliveryTimeout);
		if (status != B_OK) {
			fprintf(stderr, "quibo-send: cannot send '%s' to %s: %s\n", code, signature,
			        status_text(status));
			return 1;
		}
		return 0;
	}
	if (status == B_BAD_VALUE) {
		fprintf(stderr, "quibo-send: \"%s\" is not a valid signature\n", signature);
		return 2;
	}
	if (!launch) {
		fprintf(stderr, "quibo-send: %s is not running (--launch starts it)\n", signature);
		return 1;
	}
	// The command travels inside the launch message, so nothing more is sent once the application
	// is up.
	BMessage launchMessage(QuiboCommands::kLaunch);
	launchMessage.AddMessage(QuiboCommands::kLaunchField, &command);
	status = be_roster->Launch(signature, &launchMessage);
	if (status == B_ENTRY_NOT_FOUND) {
		fprintf(stderr,
		        "quibo-send: cannot launch %s: no desktop entry names that signature "
		        "(X-Quibo-Signature)\n",
		        signature);
		return 1;
	}
	// B_ALREADY_RUNNING is not a failure here: the application may have started after the lookup
	// above.
	if (status != B_OK && status != B_ALREADY_RUNNING) {
		fprintf(stderr, "quibo-send: cannot launch %s: %s\n", signature, status_text(status));
		return 1;
	}
	return 0;
}
