// The command handlers: what each code of the command table does to the
// playlist, the player and the windows.
#include "DeferredPost.h"
#include "MessageWindow.h"
#include "MprisService.h"
#include "PlayStatusWindow.h"
#include "QuiboApp.h"
#include "QuiboPlayList.h"
#include "QuiboPlayer.h"
#include "VolumeWindow.h"
#include "app/Message.h"

#include <algorithm>
#include <cstdio>

namespace
{

const bigtime_t kLaunchPulseRate = 15000000;

std::string CountText(const char* one, const char* many, int count)
{
	char text[64];
	snprintf(text, sizeof(text), count == 1 ? one : many, count);
	return text;
}

} // namespace

void QuiboApp::MessageReceived(BMessage* message)
{
	switch (message->what) {
	case FourCC("lado"):
		HandleLaunch(message);
		return;
	case FourCC("play"):
	case FourCC("paus"):
	case FourCC("stop"):
	case FourCC("ejct"):
	case FourCC("prev"):
	case FourCC("next"):
	case FourCC("frst"):
	case FourCC("last"):
	case FourCC("psel"):
	case FourCC("asel"):
	case FourCC("rand"):
	case FourCC("mute"):
	case FourCC("vold"):
	case FourCC("volu"):
	case FourCC("stan"):
	case FourCC("eofn"):
		break;
	case kSaveStateCode:
		SaveIfChanged();
		return;
	default:
		BApplication::MessageReceived(message);
		return;
	}

	Action();
	bool mayChange = message->what != FourCC("mute") && message->what != FourCC("vold") &&
	                 message->what != FourCC("volu");
	if (mayChange)
		fSaveTimer->Arm();
	switch (message->what) {
	case FourCC("play"):
		HandlePlay();
		break;
	case FourCC("paus"):
		// The pause key and the desktop's Pause: only ever pauses.
		if (IsPlaying())
			PostToPlayer(FourCC("paus"));
		break;
	case FourCC("stop"):
		HandleStop();
		break;
	case FourCC("ejct"):
		HandleEject();
		break;
	case FourCC("prev"):
		HandleStep(false);
		break;
	case FourCC("next"):
		HandleStep(true);
		break;
	case FourCC("frst"):
		HandleEnd(true);
		break;
	case FourCC("last"):
		HandleEnd(false);
		break;
	case FourCC("psel"):
		HandlePlaySelection();
		break;
	case FourCC("asel"):
		HandleAddSelection();
		break;
	case FourCC("rand"):
		HandleShuffle();
		break;
	case FourCC("mute"):
	case FourCC("vold"):
	case FourCC("volu"):
		fVolumeWindow->PostMessage(message);
		break;
	case FourCC("stan"):
		HandleStatus(message);
		break;
	case FourCC("eofn"):
		HandleEndOfFile(message);
		break;
	}
	TellPlayList();
}

void QuiboApp::TellPlayList()
{
	const std::vector<entry_ref>& items = fPlayList->Items();
	const auto current = std::find(items.begin(), items.end(), fCurrentRef);
	const bool known = current != items.end();
	MprisService::PlayListState state;
	state.empty = items.empty();
	// Without a current file, next and previous go to the first and last.
	state.hasNext = !items.empty() && (!known || current + 1 != items.end());
	state.hasPrevious = !items.empty() && (!known || current != items.begin());
	fMpris->SetPlayList(state);
}

void QuiboApp::SetCurrent(const entry_ref& ref, bool play)
{
	fCurrentRef = ref;
	if (IsPlaying() || play)
		LoadAndPlay(ref);
	else
		fFollowedLoad = 0; // a load still on its way no longer names it
}

void QuiboApp::LoadAndPlay(const entry_ref& ref)
{
	StopPlaying();
	PostLoad(ref);
}

void QuiboApp::PostLoad(const entry_ref& ref)
{
	fFollowedLoad = ++fLastLoadTag;
	BMessage load(QuiboPlayer::kLoad);
	load.AddRef("ref", &ref);
	load.AddBool("play", true);
	load.AddInt64(QuiboPlayer::kLoadTagField, fFollowedLoad);
	fPlayerMessenger.SendMessage(&load);
}

bool QuiboApp::FromFollowedLoad(BMessage* report) const
{
	int64 tag = 0;
	return fFollowedLoad != 0 && report->FindInt64(QuiboPlayer::kLoadTagField, &tag) == B_OK &&
	       tag == fFollowedLoad;
}

void QuiboApp::ShowStatus(bool stopped)
{
	BMessage show(FourCC("bogs"));
	if (stopped)
		show.AddInt32("status", int32(FourCC("emty")));
	show.AddRef("ref", &fCurrentRef);
	fStatusWindow->PostMessage(&show);
}

void QuiboApp::HandlePlay()
{
	if (PlayListIsEmpty()) {
		BMessage select(FourCC("psel"));
		MessageReceived(&select);
		return;
	}
	if (IsPlaying()) {
		PostToPlayer(FourCC("paus"));
		return;
	}
	if (IsPaused()) {
		PostToPlayer(FourCC("play"));
		return;
	}
	entry_ref file;
	if (fPlayList->ContainsFile(fCurrentRef))
		SetCurrent(fCurrentRef, true);
	else if (fPlayList->GetFirst(&file))
		SetCurrent(file, true);
}

void QuiboApp::HandleStop()
{
	StopPlaying();
	if (PlayListIsEmpty())
		fMessageWindow->ShowText("no file");
	else
		ShowStatus(true);
}

void QuiboApp::HandleEject()
{
	fMessageWindow->ShowText("eject");
	StopPlaying();
	fPlayList->Empty();
}

void QuiboApp::HandleStep(bool forward)
{
	if (IsPaused())
		StopPlaying();
	entry_ref file;
	bool found = forward ? fPlayList->GetNext(fCurrentRef, &file)
	                     : fPlayList->GetPrevious(fCurrentRef, &file);
	if (found) {
		SetCurrent(file, false);
	} else if (!fPlayList->ContainsFile(fCurrentRef)) {
		found = forward ? fPlayList->GetFirst(&file) : fPlayList->GetLast(&file);
		if (!found) {
			fMessageWindow->ShowText("playlist is empty");
			return;
		}
		SetCurrent(file, false);
	}
	ShowStatus(false);
}

void QuiboApp::HandleEnd(bool first)
{
	if (IsPaused())
		StopPlaying();
	entry_ref file;
	if (!(first ? fPlayList->GetFirst(&file) : fPlayList->GetLast(&file))) {
		fMessageWindow->ShowText("playlist is empty");
		return;
	}
	if (file != fCurrentRef)
		SetCurrent(file, false);
	ShowStatus(false);
}

void QuiboApp::HandlePlaySelection()
{
	StopPlaying();
	fPlayList->Empty();
	int count = AddSelection();
	if (count == 0) {
		fMessageWindow->ShowText("no file");
		return;
	}
	fMessageWindow->SetText(CountText("loaded %i file", "loaded %i files", count).c_str());
	entry_ref file;
	if (fPlayList->GetFirst(&file)) {
		SetCurrent(file, true);
		return;
	}
	fMessageWindow->AppendText(count == 1 ? ", it didn't contain audio"
	                                      : ", none of them contained audio");
	if (fMessageWindow->Lock()) {
		fMessageWindow->Place();
		fMessageWindow->Show();
		fMessageWindow->Unlock();
	}
}

void QuiboApp::HandleAddSelection()
{
	int count = AddSelection();
	if (count == 0)
		fMessageWindow->ShowText("no files selected");
	else
		fMessageWindow->ShowText(CountText("added %i file", "added %i files", count).c_str());
}

void QuiboApp::HandleShuffle()
{
	fPlayList->Shuffle();
	fMessageWindow->ShowText("playlist shuffled");
}

void QuiboApp::HandleLaunch(BMessage* message)
{
	SetPulseRate(kLaunchPulseRate);
	Action();
	BMessage command;
	if (message->FindMessage("msg", &command) == B_OK)
		PostMessage(&command);
}

void QuiboApp::HandleStatus(BMessage* message)
{
	entry_ref ref;
	if (FromFollowedLoad(message) && message->FindRef("ref", &ref) == B_OK)
		fCurrentRef = ref;
}

void QuiboApp::HandleEndOfFile(BMessage* message)
{
	// The end of a file that a later command replaced, stopped or moved
	// away from is no reason to start another.
	entry_ref ended;
	if (!FromFollowedLoad(message) || message->FindRef("ref", &ended) != B_OK)
		return;
	entry_ref file;
	if (fPlayList->GetNext(ended, &file) ||
	    (!fPlayList->ContainsFile(ended) && fPlayList->GetFirst(&file))) {
		// Current at once: a command that comes before the new file's
		// report goes on from it, not from the file that ended.
		fCurrentRef = file;
		PostLoad(file);
		return;
	}
	fMessageWindow->ShowText("end of playlist");
	StopPlaying();
}

bool QuiboApp::PlayListIsEmpty() const
{
	return fPlayList->CountItems() == 0;
}
