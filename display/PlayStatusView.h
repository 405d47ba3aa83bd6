// PlayStatusView: the play status window's only view, the mode symbol and
// the title side by side, sized for the desktop's scale as it is when the
// view is laid out; after a seek the title is followed by the position
// reached and the file's length ("title · 1:23 / 4:56"), and then by the
// repeat and shuffle modes that are on (" · repeat list · shuffle"), as
// the application's last display named them, and the speed when it is
// not 1 (" · 1.5×"). It reads the
// player's status reports (PlayerProtocol::kStatusReport, sent to it
// directly as a watcher) and the application's QuiboCommands::kShowStatus,
// and shows its window. The title is what the player's report says of the
// file (its tags, as the player's opening of the file read them), else the
// file's name: the window reads no file. Runs on the play status window's
// thread with the window locked.
#pragma once

#include "PlayModeView.h"
#include "storage/EntryRef.h"

#include <string>

class BStringView;

class PlayStatusView : public BView
{
public:
	PlayStatusView();
	~PlayStatusView() override;

	void MessageReceived(BMessage* message) override;
	void ResizeToPreferred() override;

	// The display title of a file: "artist - title" from its attributes,
	// the title alone, else the file's name; "Error" when the entry cannot
	// be opened. Any thread; it reads the file's attributes, so the window
	// itself does not call it.
	static std::string GetTitle(entry_ref& ref);
	// The same title from a player's status report (PlayerProtocol.h):
	// "artist - title", the title alone, else the leaf name of its "ref".
	static std::string ReportTitle(const BMessage* report);
	// A position as the window shows it: "1:23", "1:02:03" from an hour on.
	static std::string ClockText(bigtime_t time);

	// Inspection, for tests (window locked).
	PlayModeView* ModeView() const { return fModeView; }
	BStringView* TitleView() const { return fTitleView; }

private:
	void Update(BMessage* message, bool fromPlayer);
	// Sizes the symbol, its gaps and the title's font for the desktop's
	// scale, when it changed since the last time.
	void FollowScale();

	PlayModeView* fModeView;
	BStringView* fTitleView;
	// The scale the view is sized for, and the symbol's distance from the
	// edges at it (4 at a scale of 1).
	float fScale = 1;
	float fInset = 4;
	// The title of the file the player reported last: the application's
	// display of that file shows it; of another file (one being opened),
	// its name until the player reports it.
	entry_ref fTitleRef;
	std::string fTitle;
	// The speed the player reported last; shown after the title when it
	// is not 1 ("title · 1.5×").
	double fRate = 1;
	// The modes (QuiboCommands' kRepeatField and kShuffleField).
	int32 fRepeat = 0;
	bool fShuffle = false;
};
