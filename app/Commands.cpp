// The command table and its handlers: what each code the application gets
// (QuiboCommands.h, and the player's reports of PlayerProtocol.h) does to the
// playlist, the player and the windows.
#include "DeferredPost.h"
#include "MessageWindow.h"
#include "MprisService.h"
#include "PlayStatusWindow.h"
#include "PlayerProtocol.h"
#include "QuiboApp.h"
#include "QuiboCommands.h"
#include "QuiboPlayList.h"
#include "QuiboPlayer.h"
#include "Relay.h"
#include "SleepWatch.h"
#include "VolumeWindow.h"
#include "app/Message.h"
#include "media/MediaRoster.h"
#include "media/TimeStretch.h"

#include <algorithm>
#include <cstdio>

using namespace QuiboCommands;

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
	// One row per code the application handles, in one table with what it
	// counts as and how it stands to a navigation waiting for a look. An
	// action restarts the idle time before its handler and tells the
	// desktop interface what the playlist allows after it; a changing
	// action may change the playlist or the current file, so it also arms
	// the save. kWaits: handled once the navigation is done, in order;
	// kReplaces: gives it up (Navigation.cpp).
	enum Counts { kNoAction, kAction, kChangingAction };
	enum WhileNavigating { kNow, kWaits, kReplaces };
	struct Command {
		uint32 code;
		void (*handler)(QuiboApp* app, BMessage* message);
		Counts counts;
		WhileNavigating order;
	};
	static constexpr Command kCommands[] = {
	        {kPlay, [](QuiboApp* app, BMessage*) { app->HandlePlay(); }, kChangingAction, kWaits},
	        {kPause, [](QuiboApp* app, BMessage*) { app->HandlePause(); }, kChangingAction, kWaits},
	        {kStop, [](QuiboApp* app, BMessage*) { app->HandleStop(); }, kChangingAction,
	         kReplaces},
	        {kEject, [](QuiboApp* app, BMessage*) { app->HandleEject(); }, kChangingAction,
	         kReplaces},
	        {kPrevious, [](QuiboApp* app, BMessage*) { app->HandleStep(false); }, kChangingAction,
	         kReplaces},
	        {kNext, [](QuiboApp* app, BMessage*) { app->HandleStep(true); }, kChangingAction,
	         kReplaces},
	        {kFirst, [](QuiboApp* app, BMessage*) { app->HandleEnd(true); }, kChangingAction,
	         kReplaces},
	        {kLast, [](QuiboApp* app, BMessage*) { app->HandleEnd(false); }, kChangingAction,
	         kReplaces},
	        {kPlaySelection, [](QuiboApp* app, BMessage*) { app->HandlePlaySelection(); },
	         kChangingAction, kReplaces},
	        {kAddSelection, [](QuiboApp* app, BMessage*) { app->HandleAddSelection(); },
	         kChangingAction, kWaits},
	        {kShuffle, [](QuiboApp* app, BMessage*) { app->HandleShuffle(); }, kChangingAction,
	         kWaits},
	        {kMute, [](QuiboApp* app, BMessage* m) { app->HandleVolume(m); }, kAction, kNow},
	        {kVolumeDown, [](QuiboApp* app, BMessage* m) { app->HandleVolume(m); }, kAction, kNow},
	        {kVolumeUp, [](QuiboApp* app, BMessage* m) { app->HandleVolume(m); }, kAction, kNow},
	        {kSeekForward,
	         [](QuiboApp* app, BMessage*) { app->HandleSeek(app->fSettings.SeekStep()); },
	         kChangingAction, kWaits},
	        {kSeekBackward,
	         [](QuiboApp* app, BMessage*) { app->HandleSeek(-app->fSettings.SeekStep()); },
	         kChangingAction, kWaits},
	        {kRepeat, [](QuiboApp* app, BMessage* m) { app->HandleRepeat(m); }, kChangingAction,
	         kWaits},
	        {kShuffleMode, [](QuiboApp* app, BMessage* m) { app->HandleShuffleMode(m); },
	         kChangingAction, kWaits},
	        {kFaster,
	         [](QuiboApp* app, BMessage*) { app->HandleRate(quibo::step_rate(app->fRate, true)); },
	         kChangingAction, kWaits},
	        {kSlower,
	         [](QuiboApp* app, BMessage*) { app->HandleRate(quibo::step_rate(app->fRate, false)); },
	         kChangingAction, kWaits},
	        {kSetRate,
	         [](QuiboApp* app, BMessage* m) {
		         double rate = 0;
		         if (m->FindDouble(kRateField, &rate) == B_OK)
			         app->HandleRate(rate);
	         },
	         kChangingAction, kWaits},
	        // Opened files that waited behind a navigation (AddFiles.cpp).
	        {B_REFS_RECEIVED, [](QuiboApp* app, BMessage* m) { app->RefsReceived(m); }, kNoAction,
	         kNow},
	        // A report arms the save itself, only when it changes the
	        // current file: the one that answers the start's registration
	        // is no reason to wake a few seconds later.
	        {PlayerProtocol::kStatusReport,
	         [](QuiboApp* app, BMessage* m) { app->HandleStatus(m); }, kAction, kNow},
	        {PlayerProtocol::kEndOfFileNotice,
	         [](QuiboApp* app, BMessage* m) { app->HandleEndOfFile(m); }, kChangingAction, kWaits},
	        // Its handler counts it as an action, and posts the command it
	        // carries, which counts again as itself.
	        {kLaunch, [](QuiboApp* app, BMessage* m) { app->HandleLaunch(m); }, kNoAction, kNow},
	        {Relay::kRelayedReply, [](QuiboApp* app, BMessage* m) { app->HandleAnswer(m); },
	         kNoAction, kNow},
	        {kSaveStateCode, [](QuiboApp* app, BMessage*) { app->SaveIfChanged(); }, kNoAction,
	         kNow},
	        {kLookAnswerCode, [](QuiboApp* app, BMessage* m) { app->HandleLookAnswer(m); },
	         kChangingAction, kNow},
	        {kSlowLookCode, [](QuiboApp* app, BMessage*) { app->HandleSlowLook(); }, kNoAction,
	         kNow},
	        {kSavePlaceCode, [](QuiboApp* app, BMessage*) { app->SavePlace(); }, kNoAction, kNow},
	        {kSleepCode, [](QuiboApp* app, BMessage* m) { app->HandleSleep(m); }, kNoAction, kNow},
	        {B_MEDIA_OUTPUT_GONE, [](QuiboApp* app, BMessage*) { app->HandleOutputGone(); },
	         kAction, kNow},
	};

	for (const Command& command : kCommands) {
		if (command.code != message->what)
			continue;
		if (command.order == kWaits && WaitBehindNavigation(message))
			return;
		if (command.order == kReplaces)
			ReplaceNavigation();
		if (command.counts != kNoAction)
			Action();
		if (command.counts == kChangingAction)
			fSaveTimer->Arm();
		fRequestsBeforeCommand = fPlayerState.Made();
		command.handler(this, message);
		if (command.counts != kNoAction)
			TellPlayList();
		KeepPlaceWhilePlaying();
		return;
	}
	BApplication::MessageReceived(message);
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
	TellModes(&state);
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
	// The load replaces the file attached by itself.
	PostLoad(ref);
}

void QuiboApp::PostLoad(const entry_ref& ref)
{
	fFollowedLoad = ++fLastLoadTag;
	// The saved state's position in this file is taken once: the file is
	// loaded paused, moved there, and started (the player keeps the order).
	const bool resume = fResumePosition > 0 && ref == fResumeRef;
	const bigtime_t position = fResumePosition;
	fResumePosition = 0;
	BMessage load(PlayerProtocol::kLoad);
	load.AddRef(PlayerProtocol::kRefField, &ref);
	load.AddBool(PlayerProtocol::kPlayField, !resume);
	load.AddInt64(PlayerProtocol::kLoadTagField, fFollowedLoad);
	if (!resume) {
		SendRequest(&load, PlayerState::Request::kLoadAndPlay);
	} else {
		SendRequest(&load, PlayerState::Request::kLoadPaused);
		BMessage seek(PlayerProtocol::kSeek);
		seek.AddInt64(PlayerProtocol::kTimeField, position);
		seek.AddBool(PlayerProtocol::kSloppyField, true);
		fOutbox.push_back({Outgoing::Kind::kPlain, seek});
		PostToPlayer(PlayerState::Request::kPlay);
	}
	// The window names the file at once; its title follows from the
	// player's report once it is open, however long its storage takes. The
	// load goes first: it gives up a load before it that still opens,
	// whose answer the display may wait for.
	BMessage show(kShowStatus);
	show.AddRef(PlayerProtocol::kRefField, &ref);
	show.AddBool(kOpeningField, true);
	AddModes(&show);
	fOutbox.push_back({Outgoing::Kind::kShow, show, fRequestsBeforeCommand});
	SendWaiting();
}

bool QuiboApp::FromFollowedLoad(BMessage* report) const
{
	int64 tag = 0;
	return fFollowedLoad != 0 && report->FindInt64(PlayerProtocol::kLoadTagField, &tag) == B_OK &&
	       tag == fFollowedLoad;
}

void QuiboApp::ShowStatus(bool stopped)
{
	BMessage show(kShowStatus);
	if (stopped)
		show.AddInt32(PlayerProtocol::kStatusField, int32(PlayerProtocol::kEmpty));
	show.AddRef(PlayerProtocol::kRefField, &fCurrentRef);
	// Not read while the player has not reported it attached.
	if (fCurrentRef != fPlayerState.File())
		show.AddBool(kOpeningField, true);
	AddModes(&show);
	fOutbox.push_back({Outgoing::Kind::kShow, show, fRequestsBeforeCommand});
	SendWaiting();
}

void QuiboApp::HandlePlay()
{
	if (PlayListIsEmpty()) {
		BMessage select(kPlaySelection);
		MessageReceived(&select);
		return;
	}
	if (IsPlaying()) {
		PostToPlayer(PlayerState::Request::kPause);
		return;
	}
	if (IsPaused()) {
		PostToPlayer(PlayerState::Request::kPlay);
		return;
	}
	if (fPlayList->ContainsFile(fCurrentRef)) {
		SetCurrent(fCurrentRef, true);
		return;
	}
	Navigate(
	        QuiboPlayList::Where::kFirst, nullptr,
	        [this](bool found, const entry_ref& file) {
		        if (!found)
			        return;
		        ChoseOutsideOrder(file);
		        SetCurrent(file, true);
	        },
	        false);
}

void QuiboApp::HandlePause()
{
	// The pause key and the desktop's Pause: only ever pauses.
	if (IsPlaying())
		PostToPlayer(PlayerState::Request::kPause);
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
	using Where = QuiboPlayList::Where;
	if (IsPaused())
		StopPlaying();
	// From the current entry; from the end when it is not in the list.
	auto fromEnd = [this](bool found, const entry_ref& file) {
		if (!found) {
			fMessageWindow->ShowText("playlist is empty");
			return;
		}
		ChoseOutsideOrder(file);
		SetCurrent(file, false);
		ShowStatus(false);
	};
	auto fromCurrent = [this, forward, fromEnd](bool found, const entry_ref& file) {
		if (found) {
			SetCurrent(file, false);
		} else if (!fPlayList->ContainsFile(fCurrentRef)) {
			Navigate(forward ? Where::kFirst : Where::kLast, nullptr, fromEnd, true);
			return;
		}
		ShowStatus(false);
	};
	StepInOrder(forward, fCurrentRef, fromCurrent, true);
}

void QuiboApp::HandleEnd(bool first)
{
	if (IsPaused())
		StopPlaying();
	Navigate(
	        first ? QuiboPlayList::Where::kFirst : QuiboPlayList::Where::kLast, nullptr,
	        [this](bool found, const entry_ref& file) {
		        if (!found) {
			        fMessageWindow->ShowText("playlist is empty");
			        return;
		        }
		        ChoseOutsideOrder(file);
		        if (file != fCurrentRef)
			        SetCurrent(file, false);
		        ShowStatus(false);
	        },
	        true);
}

void QuiboApp::HandlePlaySelection()
{
	StopPlaying();
	fPlayList->Empty();
	AddSelection([this](int count) {
		if (count == 0) {
			fMessageWindow->ShowText("no file");
			return;
		}
		fMessageWindow->SetText(CountText("loaded %i file", "loaded %i files", count).c_str());
		Navigate(
		        QuiboPlayList::Where::kFirst, nullptr,
		        [this, count](bool found, const entry_ref& file) {
			        if (found) {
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
		        },
		        false);
	});
}

void QuiboApp::HandleAddSelection()
{
	AddSelection([this](int count) {
		if (count == 0)
			fMessageWindow->ShowText("no files selected");
		else
			fMessageWindow->ShowText(CountText("added %i file", "added %i files", count).c_str());
	});
}

void QuiboApp::HandleShuffle()
{
	fPlayList->Shuffle();
	fMessageWindow->ShowText("playlist shuffled");
}

void QuiboApp::HandleVolume(BMessage* message)
{
	fVolumeWindow->PostMessage(message);
}

void QuiboApp::HandleSeek(bigtime_t step)
{
	// The player moves from the place it plays, so that steps sent quickly
	// add up; it goes through the requests' relay, in order with the rest.
	BMessage seek(PlayerProtocol::kSeek);
	seek.AddInt64(PlayerProtocol::kSeekByField, step);
	seek.AddBool(PlayerProtocol::kSloppyField, true);
	fOutbox.push_back({Outgoing::Kind::kSeek, seek});
	SendWaiting();
}

void QuiboApp::HandleRate(double rate)
{
	if (!(rate >= quibo::kMinimumRate && rate <= quibo::kMaximumRate) || rate == fRate)
		return;
	fRate = rate;
	// In order with the other requests; the player's report tells the
	// windows and the desktop.
	BMessage request(PlayerProtocol::kSetRate);
	request.AddDouble(PlayerProtocol::kRateField, rate);
	fOutbox.push_back({Outgoing::Kind::kRequest, request});
	SendWaiting();
}

void QuiboApp::TellLoudness()
{
	using Mode = Settings::ReplayGain;
	const Mode chosen = fSettings.ReplayGainMode();
	int32 mode = PlayerProtocol::kLoudnessAlbum;
	if (chosen == Mode::kOff)
		mode = PlayerProtocol::kLoudnessOff;
	else if (chosen == Mode::kTrack || (chosen == Mode::kAuto && fOrder.Shuffled()))
		mode = PlayerProtocol::kLoudnessTrack;
	BMessage request(PlayerProtocol::kSetLoudness);
	request.AddInt32(PlayerProtocol::kLoudnessModeField, mode);
	request.AddDouble(PlayerProtocol::kPreampField, fSettings.ReplayGainPreamp());
	request.AddDouble(PlayerProtocol::kUntaggedGainField, fSettings.UntaggedGain());
	fOutbox.push_back({Outgoing::Kind::kRequest, request});
	SendWaiting();
}

void QuiboApp::HandleSeekAnswer(BMessage* message)
{
	int32 code = 0;
	message->FindInt32(Relay::kReplyCodeField, &code);
	if (code != B_OK)
		return; // nothing attached to move in
	bool ended = false;
	if (message->FindBool(PlayerProtocol::kEndedField, &ended) == B_OK && ended) {
		// On past the end is the next file, as the desktop's Seek does.
		BMessage next(kNext);
		MessageReceived(&next);
		return;
	}
	bigtime_t reached = 0, length = 0;
	if (message->FindInt64(PlayerProtocol::kTimeField, &reached) != B_OK)
		return;
	if (message->FindInt64(PlayerProtocol::kLengthField, &length) != B_OK)
		length = 0;
	fMpris->Seeked(reached);
	BMessage show(kShowStatus);
	show.AddRef(PlayerProtocol::kRefField, &fCurrentRef);
	show.AddInt64(PlayerProtocol::kTimeField, reached);
	show.AddInt64(PlayerProtocol::kLengthField, length);
	AddModes(&show);
	fStatusWindow->PostMessage(&show);
}

void QuiboApp::HandleLaunch(BMessage* message)
{
	SetPulseRate(kLaunchPulseRate);
	Action();
	BMessage command;
	if (message->FindMessage(kLaunchField, &command) == B_OK)
		PostMessage(&command);
}

void QuiboApp::HandleStatus(BMessage* message)
{
	fPlayerState.Reported(*message);
	entry_ref ref;
	if (FromFollowedLoad(message) && message->FindRef(PlayerProtocol::kRefField, &ref) == B_OK &&
	    ref != fCurrentRef) {
		fCurrentRef = ref;
		fSaveTimer->Arm();
	}
}

void QuiboApp::HandleAnswer(BMessage* message)
{
	const Outgoing::Kind kind = fAwaited.empty() ? Outgoing::Kind::kRequest : fAwaited.front();
	if (!fAwaited.empty())
		fAwaited.pop_front();
	if (kind == Outgoing::Kind::kSeek) {
		HandleSeekAnswer(message);
	} else {
		int32 status = 0;
		message->FindInt32(PlayerProtocol::kStatusField, &status);
		fPlayerState.Answered(uint32(status));
	}
	SendWaiting();
}

void QuiboApp::HandleEndOfFile(BMessage* message)
{
	// The end of a file that a later command replaced, stopped or moved
	// away from is no reason to start another.
	entry_ref ended;
	if (!FromFollowedLoad(message) || message->FindRef(PlayerProtocol::kRefField, &ended) != B_OK)
		return;
	auto then = [this](bool found, const entry_ref& file) {
		if (!found) {
			fMessageWindow->ShowText("end of playlist");
			StopPlaying();
			return;
		}
		// Current at once: a command that comes before the new file's
		// report goes on from it, not from the file that ended.
		fCurrentRef = file;
		PostLoad(file);
	};
	FollowingFile(ended, [this, ended, then](bool found, const entry_ref& file) {
		if (found || fPlayList->ContainsFile(ended))
			then(found, file);
		else
			Navigate(QuiboPlayList::Where::kFirst, nullptr, then, false);
	});
}

bool QuiboApp::PlayListIsEmpty() const
{
	return fPlayList->CountItems() == 0;
}
