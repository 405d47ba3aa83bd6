// Files opened with the program or taken from the file manager's selection
// reach the playlist through AddRefs (the saved state goes in unexamined,
// SavedState.cpp).
#include "DeferredPost.h"
#include "MessageWindow.h"
#include "QuiboApp.h"
#include "QuiboPlayList.h"
#include "app/Message.h"

#include <cstdio>
#include <vector>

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
	ReplaceNavigation();
	fRequestsBeforeCommand = fPlayerState.Made();
	fSaveTimer->Arm();
	StopPlaying();
	fPlayList->Empty();
	AddRefs(message, "refs", [this](int count) {
		char text[64];
		if (count == 0)
			snprintf(text, sizeof(text), "no files loaded");
		else if (count == 1)
			snprintf(text, sizeof(text), "1 file loaded");
		else
			snprintf(text, sizeof(text), "%i files loaded", count);
		fMessageWindow->ShowText(text);
		if (count > 0) {
			Navigate(
			        QuiboPlayList::Where::kFirst, nullptr,
			        [this, count](bool found, const entry_ref& file) {
				        if (found)
					        SetCurrent(file, true);
				        else
					        fMessageWindow->ShowText(count == 1 ? "it didn't contain audio"
					                                            : "none of them contained audio");
			        },
			        false);
		}
		TellPlayList();
	});
	TellPlayList();
}
