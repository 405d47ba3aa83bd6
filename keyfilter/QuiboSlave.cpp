#include "QuiboSlave.h"

#include "app/Message.h"
#include "app/Messenger.h"
#include "app/Roster.h"

const char* const kPlayerSignature = "application/x-vnd.Quorbin-QuiboKeyboard-Player";
const uint32 kLaunchCommand = FourCC("lado");

namespace
{

constexpr int32 kPortCapacity = 100;

constexpr uint32 kCommands[] = {
        FourCC("play"), FourCC("stop"), FourCC("ejct"), FourCC("prev"), FourCC("next"),
        FourCC("frst"), FourCC("last"), FourCC("psel"), FourCC("asel"), FourCC("rand"),
        FourCC("mute"), FourCC("vold"), FourCC("volu"), FourCC("paus"),
};

} // namespace

QuiboSlave::QuiboSlave() : BLooper("QuiboKeyboard bouncer", B_NORMAL_PRIORITY, kPortCapacity) {}

QuiboSlave::~QuiboSlave() = default;

bool QuiboSlave::IsCommand(uint32 what)
{
	for (uint32 command : kCommands) {
		if (command == what)
			return true;
	}
	return false;
}

void QuiboSlave::MessageReceived(BMessage* message)
{
	if (IsCommand(message->what))
		SendCommand(message);
	else
		BLooper::MessageReceived(message);
}

void QuiboSlave::SendCommand(BMessage* message)
{
	status_t status = B_ERROR;
	BMessenger player(kPlayerSignature, -1, &status);
	if (status == B_OK) {
		player.SendMessage(message, (BHandler*)nullptr, B_INFINITE_TIMEOUT);
		return;
	}
	// A player that does not run plays nothing: there is nothing to pause,
	// and a launch would only load the saved playlist for no use.
	if (be_roster == nullptr || message->what == FourCC("paus"))
		return;
	BMessage launch(kLaunchCommand);
	launch.AddMessage("msg", message);
	be_roster->Launch(kPlayerSignature, &launch, nullptr);
}
