// Files opened with the program or taken from the file manager's selection
// reach the playlist through AddRefs (the saved state goes in unexamined,
// SavedState.cpp). Opened files replace the playlist, unless the command
// line said --enqueue (they go at its end) or --next (right after the
// current file); names that were no file where the command ran come as
// argv words, and are shown as files that cannot be opened. Opened files
// that play nothing leave the playlist and what plays as they were: the
// list they make is looked through (Navigate) while the one before waits
// aside, and comes back when no file was found.
#include "DeferredPost.h"
#include "MessageWindow.h"
#include "QuiboApp.h"
#include "QuiboPlayList.h"
#include "app/Message.h"
#include "app/ProgramOptions.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// How the files of the command line go into the playlist.
enum class Opening { kReplace, kEnqueue, kNext };

Opening OpeningOf(BMessage* message)
{
	Opening opening = Opening::kReplace;
	const char* option;
	for (int32 i = 0; message->FindString("options", i, &option) == B_OK; i++) {
		if (strcmp(option, "--enqueue") == 0)
			opening = Opening::kEnqueue;
		else if (strcmp(option, "--next") == 0)
			opening = Opening::kNext;
	}
	return opening;
}

// The name the windows show of a path: its last part.
std::string Leaf(const std::string& path)
{
	std::string name = path;
	while (name.size() > 1 && name.back() == '/')
		name.pop_back();
	const size_t slash = name.rfind('/');
	return slash == std::string::npos || name.size() == 1 ? name : name.substr(slash + 1);
}

std::string CannotOpen(const std::vector<std::string>& names)
{
	std::string text = "cannot open " + names.front();
	if (names.size() == 2)
		text += " and 1 other";
	else if (names.size() > 2)
		text += " and " + std::to_string(names.size() - 1) + " others";
	return text;
}

} // namespace

void QuiboApp::AddRefs(BMessage* message, const char* field, const Added& then)
{
	std::vector<entry_ref> refs;
	type_code type;
	int32 count = 0;
	if (message->GetInfo(field, &type, &count) == B_OK && type == B_REF_TYPE)
		refs.reserve(size_t(count));
	entry_ref ref;
	for (int32 index = 0; message->FindRef(field, index, &ref) == B_OK; index++)
		refs.push_back(ref);
	// One reference is examined first, so the count says what it stood
	// for; several go in unexamined and are looked at when reached.
	if (refs.size() != 1) {
		int added = fPlayList->Add(refs, false);
		if (then)
			then(added);
		return;
	}
	Examine(refs.front(), [this, then](const std::vector<entry_ref>& yield) {
		int added = fPlayList->Add(yield, false);
		if (then)
			then(added);
	});
}

void QuiboApp::RefsReceived(BMessage* message)
{
	const Opening opening = OpeningOf(message);
	if (opening != Opening::kReplace) {
		// After a navigation waiting for a look: the list must not change
		// under it.
		if (WaitBehindNavigation(message))
			return;
		fSaveTimer->Arm();
		AddOpened(message, opening == Opening::kNext);
		return;
	}
	ReplaceNavigation();
	fRequestsBeforeCommand = fPlayerState.Made();
	fSaveTimer->Arm();
	// The list before waits aside, and what plays goes on, until a file of
	// the new one is found.
	fKeptList.reset(fPlayList);
	fPlayList = new QuiboPlayList();
	AddRefs(message, "refs", [this](int count) {
		auto opened = [this, count](bool found, const entry_ref& file) {
			if (!found) {
				delete fPlayList;
				fPlayList = fKeptList.release();
				fMessageWindow->ShowText("no files loaded");
				TellPlayList();
				return;
			}
			fKeptList.reset();
			StopPlaying();
			fMessageWindow->ShowText(count == 1
			                                 ? "1 file loaded"
			                                 : (std::to_string(count) + " files loaded").c_str());
			SetCurrent(file, true);
			TellPlayList();
		};
		if (count == 0)
			opened(false, entry_ref());
		else
			Navigate(QuiboPlayList::Where::kFirst, nullptr, opened, false);
	});
}

void QuiboApp::AddOpened(BMessage* message, bool next)
{
	std::vector<entry_ref> refs;
	entry_ref ref;
	for (int32 index = 0; message->FindRef("refs", index, &ref) == B_OK; index++)
		refs.push_back(ref);
	auto add = [this, next](const std::vector<entry_ref>& found) {
		const int count = next ? fPlayList->AddAfter(fCurrentRef, found, false)
		                       : fPlayList->Add(found, false);
		fMessageWindow->ShowText(count == 0   ? "no files added"
		                         : count == 1 ? "1 file added"
		                                      : (std::to_string(count) + " files added").c_str());
		TellPlayList();
	};
	// One reference is examined first, off this thread, as AddRefs does.
	if (refs.size() == 1)
		Examine(refs.front(), add);
	else
		add(refs);
}

void QuiboApp::ArgvReceived(int32 argc, char** argv)
{
	// The words that are not options were no file where the command ran
	// (its own standard error named them with their paths).
	std::vector<std::string> names;
	bool endOfOptions = false;
	for (int32 i = 1; i < argc; i++) {
		if (!endOfOptions && strcmp(argv[i], "--") == 0)
			endOfOptions = true;
		else if (endOfOptions || !quibo::looks_like_option(argv[i]))
			names.push_back(Leaf(argv[i]));
	}
	if (!names.empty())
		fMessageWindow->ShowText(CannotOpen(names).c_str());
}
