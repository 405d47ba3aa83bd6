// Navigation off the application's thread. A command that moves in the
// playlist names its first candidate at once (QuiboPlayList::Begin); the
// look at it, which opens the file (is it audio, a playlist file, a saved
// query, and what it stands for), runs on a "playlist look" thread of its
// own; its answer comes back as a message and is applied in order (Apply),
// until a file is found or none is left, and then the command goes on from
// what was found. The list ends as the navigation in one call leaves it.
//
// While a navigation waits for a look, the commands that act on what it
// finds (play, pause, seeks, shuffle, adding the selection, the end of a
// file) wait behind it in order; a newer navigation, a stop, an eject or a
// new playlist gives it up: its candidate stays in the list, unexamined, and
// counts as found (the storage that holds it up may be quick again later;
// the player's open of it is given up in turn by what follows). The volume
// keys, the reports and the answers never wait. A look that has not
// answered within kSlowLook shows the entry it looks at, so the window names
// what is being opened, and silences the file that plays (heard again if
// nothing replaces it).
#include "DeferredPost.h"
#include "QuiboApp.h"
#include "QuiboCommands.h"
#include "QuiboPlayList.h"
#include "QuiboPlayer.h"
#include "app/Message.h"
#include "kernel/Mutex.h"
#include "kernel/RealTime.h"

#include <atomic>
#include <pthread.h>
#include <thread>

namespace
{

const char* const kLookField = "look";

// The looks in flight, whose threads may wait on the storage.
std::atomic<int32> sLooks{0};

} // namespace

bool QuiboApp::ThreadsLeftBehind()
{
	return sLooks.load() > 0 || QuiboPlayer::ThreadsLeftBehind();
}

// The answer of one look, left by its thread.
struct QuiboApp::PendingNavigation::Slot {
	quibo::Mutex lock;
	QuiboPlayList::Look look GUARDED_BY(lock);
	ExpandedFiles expanded GUARDED_BY(lock);
};

void QuiboApp::Navigate(QuiboPlayList::Where where, const entry_ref* current,
                        std::function<void(bool found, const entry_ref& file)> then, bool show,
                        int32 at)
{
	AbandonNavigation();
	auto pending = std::make_unique<PendingNavigation>();
	if (!(where == QuiboPlayList::Where::kAt
	              ? fPlayList->BeginAt(at, &pending->navigation)
	              : fPlayList->Begin(where, current, &pending->navigation))) {
		then(false, entry_ref());
		return;
	}
	pending->then = std::move(then);
	pending->show = show;
	pending->requestsBefore = fRequestsBeforeCommand;
	fNavigation = std::move(pending);
	StartLook();
}

void QuiboApp::Examine(const entry_ref& ref, std::function<void(std::vector<entry_ref> yield)> then)
{
	AbandonNavigation();
	auto pending = std::make_unique<PendingNavigation>();
	pending->examined = std::move(then);
	pending->examinedRef = ref;
	pending->requestsBefore = fRequestsBeforeCommand;
	fNavigation = std::move(pending);
	StartLook();
}

void QuiboApp::StartLook()
{
	PendingNavigation& pending = *fNavigation;
	pending.look = ++fLastLook;
	pending.slot = std::make_shared<PendingNavigation::Slot>();
	pending.started = quibo::real_time();
	pending.shown = false;
	const bool examine = pending.examined != nullptr;
	auto look = [slot = pending.slot,
	             candidate = examine ? pending.examinedRef : pending.navigation.Candidate(),
	             expanded = std::move(pending.navigation.Expanded()), id = pending.look, examine,
	             app = BMessenger(this)]() mutable {
		pthread_setname_np(pthread_self(), "playlist look");
		QuiboPlayList::Look found;
		if (examine)
			expanded.Expand(candidate, found.yield); // each given reference by itself
		else
			found = QuiboPlayList::LookAt(candidate, expanded);
		{
			quibo::MutexLock lock(slot->lock);
			slot->look = std::move(found);
			slot->expanded = std::move(expanded);
		}
		BMessage answer(kLookAnswerCode);
		answer.AddInt64(kLookField, id);
		app.SendMessage(&answer);
		sLooks--;
	};
	sLooks++;
	std::thread(std::move(look)).detach();
	if (pending.show)
		fLookTimer->Arm();
}

void QuiboApp::HandleLookAnswer(BMessage* message)
{
	int64 id = 0;
	if (fNavigation == nullptr || message->FindInt64(kLookField, &id) != B_OK ||
	    id != fNavigation->look)
		return; // of a navigation given up
	PendingNavigation& pending = *fNavigation;
	QuiboPlayList::Look look;
	{
		quibo::MutexLock lock(pending.slot->lock);
		look = std::move(pending.slot->look);
		pending.navigation.Expanded() = std::move(pending.slot->expanded);
	}
	if (pending.examined != nullptr) {
		std::unique_ptr<PendingNavigation> done = std::move(fNavigation);
		Finish(*done, look.yield);
		ReplayWaiting();
		return;
	}
	entry_ref file;
	QuiboPlayList::Step step = fPlayList->Apply(&pending.navigation, std::move(look), &file);
	if (step == QuiboPlayList::Step::kLookAgain) {
		StartLook();
		return;
	}
	std::unique_ptr<PendingNavigation> done = std::move(fNavigation);
	Finish(*done, step == QuiboPlayList::Step::kFound, file);
	ReplayWaiting();
}

void QuiboApp::HandleSlowLook()
{
	if (fNavigation == nullptr || !fNavigation->show || fNavigation->shown ||
	    fNavigation->examined != nullptr)
		return;
	if (quibo::real_time() - fNavigation->started < kSlowLook) {
		fLookTimer->Arm(); // a newer look, started since
		return;
	}
	fNavigation->shown = true;
	// What plays goes quiet while the file that replaces it is looked for.
	if (IsPlaying()) {
		fNavigation->quieted = true;
		Quiet(true);
	}
	BMessage show(QuiboCommands::kShowStatus);
	show.AddRef(PlayerProtocol::kRefField, &fNavigation->navigation.Candidate());
	show.AddBool(QuiboCommands::kOpeningField, true);
	fOutbox.push_back({Outgoing::Kind::kShow, show, fRequestsBeforeCommand});
	SendWaiting();
}

void QuiboApp::AbandonNavigation()
{
	if (fNavigation == nullptr)
		return;
	// Its thread leaves its answer in a slot no one reads. The candidate
	// counts as found, unexamined: what the command meant to do with it is
	// done (the player's load of it is replaced in turn by what follows).
	std::unique_ptr<PendingNavigation> done = std::move(fNavigation);
	if (done->examined != nullptr) {
		Finish(*done, {done->examinedRef}); // in unexamined, looked at when reached
		return;
	}
	fPlayList->GiveUp(done->navigation);
	Finish(*done, true, done->navigation.Candidate());
}

void QuiboApp::Finish(PendingNavigation& done, std::vector<entry_ref> yield)
{
	const uint64 now = fRequestsBeforeCommand;
	fRequestsBeforeCommand = done.requestsBefore;
	done.examined(std::move(yield));
	fRequestsBeforeCommand = now;
}

void QuiboApp::Finish(PendingNavigation& done, bool found, const entry_ref& file)
{
	// What it goes on to do belongs to the command that started it: its
	// displays wait for what was asked before that command.
	const uint64 now = fRequestsBeforeCommand;
	const int64 loads = fLastLoadTag;
	fRequestsBeforeCommand = done.requestsBefore;
	done.then(found, file);
	fRequestsBeforeCommand = now;
	// Silenced for a file that did not come: heard again.
	if (done.quieted && fLastLoadTag == loads)
		Quiet(false);
}

void QuiboApp::Quiet(bool quiet)
{
	BMessage message(PlayerProtocol::kQuiet);
	message.AddBool(PlayerProtocol::kQuietField, quiet);
	fOutbox.push_back({Outgoing::Kind::kPlain, message});
	SendWaiting();
}

bool QuiboApp::WaitBehindNavigation(BMessage* message)
{
	if (fReplaying || (fNavigation == nullptr && fWaiting.empty()))
		return false;
	if (CurrentMessage() == message)
		fWaiting.emplace_back(DetachCurrentMessage());
	else
		fWaiting.push_back(std::make_unique<BMessage>(*message));
	return true;
}

void QuiboApp::ReplaceNavigation()
{
	// What waited behind it came before the command that replaces it, and
	// so did a navigation that one of those, or the one given up, started.
	// Inside a replay, the replay goes on with the rest itself.
	if (fReplaying) {
		AbandonNavigation();
		return;
	}
	while (fNavigation != nullptr || !fWaiting.empty()) {
		AbandonNavigation();
		ReplayWaiting();
	}
}

void QuiboApp::ReplayWaiting()
{
	if (fReplaying)
		return;
	fReplaying = true;
	while (fNavigation == nullptr && !fWaiting.empty()) {
		std::unique_ptr<BMessage> next = std::move(fWaiting.front());
		fWaiting.pop_front();
		MessageReceived(next.get());
	}
	fReplaying = false;
}
