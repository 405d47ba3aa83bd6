// The repeat and shuffle modes (playlist/PlayOrder.h): their commands,
// where navigation asks them for the next file, and what the windows and
// the desktop interface are told of them.
#include "MessageWindow.h"
#include "MprisService.h"
#include "QuiboApp.h"
#include "QuiboCommands.h"
#include "QuiboPlayList.h"
#include "app/Message.h"

using namespace QuiboCommands;

static_assert(int32(PlayOrder::Repeat::kOff) == kRepeatOff &&
              int32(PlayOrder::Repeat::kOne) == kRepeatOne &&
              int32(PlayOrder::Repeat::kList) == kRepeatList);

namespace
{

const char* RepeatText(PlayOrder::Repeat repeat)
{
	switch (repeat) {
	case PlayOrder::Repeat::kOne:
		return "repeat one";
	case PlayOrder::Repeat::kList:
		return "repeat list";
	case PlayOrder::Repeat::kOff:
		break;
	}
	return "repeat off";
}

} // namespace

void QuiboApp::HandleRepeat(BMessage* message)
{
	int32 repeat = 0;
	if (message->FindInt32(kRepeatField, &repeat) == B_OK)
		fOrder.SetRepeat(PlayOrder::Repeat(repeat));
	else
		fOrder.SetRepeat(fOrder.NextRepeat());
	ShowModes(RepeatText(fOrder.RepeatMode()));
}

void QuiboApp::HandleShuffleMode(BMessage* message)
{
	bool shuffle = !fOrder.Shuffled();
	message->FindBool(kShuffleField, &shuffle);
	fOrder.SetShuffle(shuffle, fPlayList->ContainsFile(fCurrentRef) ? fCurrentRef : entry_ref());
	TellLoudness();
	ShowModes(shuffle ? "shuffle on" : "shuffle off");
}

void QuiboApp::ShowModes(const char* change)
{
	// The play status window names the modes after the title; without a
	// file to show, the change is said in words.
	if (fPlayList->ContainsFile(fCurrentRef))
		ShowStatus(IsStopped());
	else
		fMessageWindow->ShowText(change);
}

void QuiboApp::AddModes(BMessage* show) const
{
	show->AddInt32(kRepeatField, int32(fOrder.RepeatMode()));
	show->AddBool(kShuffleField, fOrder.Shuffled());
}

PlayOrder::Look QuiboApp::OrderLook(bool show)
{
	return [this, show](const PlayOrder::Target& target, PlayOrder::Then then) {
		const bool fromCurrent = target.where == QuiboPlayList::Where::kNext ||
		                         target.where == QuiboPlayList::Where::kPrevious;
		Navigate(target.where, fromCurrent ? &target.current : nullptr, std::move(then), show,
		         target.index);
	};
}

void QuiboApp::StepInOrder(bool forward, const entry_ref& from, const PlayOrder::Then& then,
                           bool show)
{
	fOrder.Step(*fPlayList, from, forward, OrderLook(show), then);
}

void QuiboApp::FollowingFile(const entry_ref& ended, const PlayOrder::Then& then)
{
	fOrder.Following(*fPlayList, ended, OrderLook(false), then);
}

void QuiboApp::ChoseOutsideOrder(const entry_ref& file)
{
	fOrder.Restart(file);
}

void QuiboApp::TellModes(MprisService::PlayListState* state) const
{
	state->repeat = int32(fOrder.RepeatMode());
	state->shuffle = fOrder.Shuffled();
	if (state->empty)
		return;
	// With repeat-list there is always a next and a previous file; in
	// shuffle mode a next one while the round goes on, and a previous one
	// while there is one to go back to.
	if (fOrder.RepeatMode() == PlayOrder::Repeat::kList)
		state->hasNext = state->hasPrevious = true;
	else if (fOrder.Shuffled()) {
		state->hasNext = true;
		state->hasPrevious = fOrder.HistoryPlace() > 0;
	}
}
