#include "QuiboSlave.h"

#include "QuiboCommands.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "app/Roster.h"

using namespace QuiboCommands;

namespace
{

constexpr int32 kPortCapacity = 100;

} // namespace

QuiboSlave::QuiboSlave() : BLooper("QuiboKeyboard bouncer", B_NORMAL_PRIORITY, kPortCapacity) {}

QuiboSlave::~QuiboSlave() = default;

bool QuiboSlave::IsCommand(uint32 what)
{
	for (uint32 command : kUserCommands) {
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
	if (be_roster == nullptr || message->what == kPause)
		return;
	BMessage launch(kLaunch);
	launch.AddMessage(kLaunchField, message);
	be_roster->Launch(kPlayerSignature, &launch, nullptr);
}
