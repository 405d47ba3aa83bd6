// A stand-in for the player program in the key filter's tests: an
// application with the player's signature that writes every message it
// gets to the file named by QUIBO_KEYS_RECORD, one line each ("pid N"
// first, then "next", or "lado next" for a launch message followed by the
// command it carries, as the player handles it).
#include "QuiboCommands.h"
#include "QuiboSlave.h"
#include "app/Application.h"
#include "app/Message.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

const app_registration kRegistration = {
        QuiboCommands::kPlayerSignature,
        B_EXCLUSIVE_LAUNCH | B_BACKGROUND_APP,
        {},
        2,
        0,
        1,
        "final",
        0,
        "test stand-in",
        "test stand-in of the player",
};

struct Registrar {
	Registrar() { register_application(&kRegistration); }
} sRegistrar;

std::string code_text(uint32 what)
{
	std::string text;
	for (int shift = 24; shift >= 0; shift -= 8) {
		const char c = char((what >> shift) & 0xFF);
		text += (c >= 0x20 && c < 0x7F) ? c : '?';
	}
	return text;
}

class TestPlayer : public BApplication
{
public:
	TestPlayer() : BApplication(QuiboCommands::kPlayerSignature)
	{
		const char* path = getenv("QUIBO_KEYS_RECORD");
		fRecord = path != nullptr ? fopen(path, "a") : nullptr;
		Record("pid " + std::to_string(getpid()));
	}
	~TestPlayer() override
	{
		if (fRecord != nullptr)
			fclose(fRecord);
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what == QuiboCommands::kLaunch) {
			BMessage command;
			if (message->FindMessage(QuiboCommands::kLaunchField, &command) == B_OK) {
				Record("lado " + code_text(command.what));
				Record(code_text(command.what));
			} else
				Record("lado without msg");
			return;
		}
		if (QuiboSlave::IsCommand(message->what)) {
			Record(code_text(message->what));
			return;
		}
		BApplication::MessageReceived(message);
	}

private:
	void Record(const std::string& line)
	{
		FILE* out = fRecord != nullptr ? fRecord : stderr;
		fprintf(out, "%s\n", line.c_str());
		fflush(out);
	}

	FILE* fRecord = nullptr;
};

} // namespace

int main()
{
	TestPlayer player;
	if (player.InitCheck() != B_OK)
		return 1;
	player.Run();
	return 0;
}
