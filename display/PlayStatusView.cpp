#include "PlayStatusView.h"

#include "PlayerProtocol.h"
#include "QuiboCommands.h"
#include "TextLook.h"
#include "TimedWindow.h"
#include "app/Message.h"
#include "interface/Screen.h"
#include "interface/StringView.h"
#include "storage/Entry.h"
#include "storage/Node.h"
#include "storage/StorageDefs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

constexpr size_t kAttributeBuffer = 1024;

// One of the file's text attributes, as the title rules read it: at most
// 1023 bytes, up to the first NUL; missing when nothing was read, or when
// one or two bytes were read and the first is a NUL or a space.
bool ReadTextAttribute(const BNode& node, const char* name, std::string* text)
{
	char buffer[kAttributeBuffer];
	ssize_t length = node.ReadAttr(name, B_STRING_TYPE, 0, buffer, sizeof buffer - 1);
	if (length <= 0)
		return false;
	if (length <= 2 && (buffer[0] == '\0' || buffer[0] == ' '))
		return false;
	text->assign(buffer, strnlen(buffer, size_t(length)));
	return true;
}

} // namespace

PlayStatusView::PlayStatusView()
    : BView(BRect(0, 0, 100, 20), "PlayStatusView", B_FOLLOW_NONE, B_WILL_DRAW)
{
	SetViewColor(kBlack);
	fModeView = new PlayModeView(BRect(4, 4, 14, 14));
	AddChild(fModeView);
	fTitleView = new BStringView(BRect(20, 2, 50, 30), "TitleView", "Should not see this",
	                             B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW);
	apply_text_look(fTitleView);
	// A title too long for the screen keeps its beginning and its end.
	fTitleView->SetTruncation(B_TRUNCATE_MIDDLE);
	AddChild(fTitleView);
	ResizeToPreferred();
}

PlayStatusView::~PlayStatusView() = default;

void PlayStatusView::ResizeToPreferred()
{
	FollowScale();
	BRect mode = fModeView->Frame();
	// Moved before it is sized, so that its room on the screen is measured
	// from where it stands.
	float gap = fInset / 2;
	fTitleView->MoveTo(mode.right + gap, 0);
	fTitleView->ResizeToPreferred();
	BRect title = fTitleView->Frame();
	// The symbol's distance from the left edge is kept after the text too,
	// also when the title takes the whole width of the screen.
	const float most = std::floor(BScreen().Frame().Width()) - fInset;
	if (title.right > most) {
		fTitleView->ResizeTo(std::max(0.0f, most - title.left), title.bottom - title.top);
		title = fTitleView->Frame();
	}
	ResizeTo(title.right + fInset, title.bottom - title.top);
}

void PlayStatusView::FollowScale()
{
	float scale = BScreen().Scale();
	if (scale == fScale)
		return;
	fScale = scale;
	// The symbol and the gaps grow with the text on a desktop of a larger
	// scale: 10 x 10 at 4, 4 at 96 dpi.
	fInset = std::round(4 * scale);
	float side = std::round(10 * scale);
	fModeView->MoveTo(fInset, fInset);
	fModeView->ResizeTo(side, side);
	apply_text_look(fTitleView);
}

void PlayStatusView::MessageReceived(BMessage* message)
{
	if (message->what == QuiboCommands::kShowStatus)
		Update(message, false);
	else if (message->what == PlayerProtocol::kStatusReport)
		Update(message, true);
	else
		BView::MessageReceived(message);
}

void PlayStatusView::Update(BMessage* message, bool fromPlayer)
{
	bool ended = false;
	if (fromPlayer && message->FindBool(PlayerProtocol::kEndedField, &ended) == B_OK && ended)
		return;
	int32 status;
	if (message->FindInt32(PlayerProtocol::kStatusField, &status) == B_OK) {
		PlayModeView::PlayMode mode;
		if (uint32(status) == PlayerProtocol::kPaused)
			mode = PlayModeView::kPaused;
		else if (uint32(status) == PlayerProtocol::kPlaying)
			mode = PlayModeView::kPlaying;
		else if (uint32(status) == PlayerProtocol::kEmpty && !fromPlayer)
			mode = PlayModeView::kStopped;
		else
			return;
		fModeView->SetMode(mode);
	}
	double rate = 1;
	if (fromPlayer && message->FindDouble(PlayerProtocol::kRateField, &rate) == B_OK)
		fRate = rate;
	entry_ref ref;
	if (message->FindRef(PlayerProtocol::kRefField, &ref) == B_OK) {
		if (fromPlayer) {
			fTitle = ReportTitle(message);
			fTitleRef = ref;
		}
		std::string text = ref == fTitleRef ? fTitle : ref.name;
		// After a seek: where the file is now, of how long.
		bigtime_t time, length;
		if (!fromPlayer && message->FindInt64(PlayerProtocol::kTimeField, &time) == B_OK) {
			text += " \u00b7 " + ClockText(time);
			if (message->FindInt64(PlayerProtocol::kLengthField, &length) == B_OK && length > 0)
				text += " / " + ClockText(length);
		}
		if (!fromPlayer) {
			message->FindInt32(QuiboCommands::kRepeatField, &fRepeat);
			message->FindBool(QuiboCommands::kShuffleField, &fShuffle);
		}
		if (fRepeat == QuiboCommands::kRepeatOne)
			text += " \u00b7 repeat one";
		else if (fRepeat == QuiboCommands::kRepeatList)
			text += " \u00b7 repeat list";
		if (fShuffle)
			text += " \u00b7 shuffle";
		if (fRate != 1) {
			char speed[32];
			snprintf(speed, sizeof(speed), " \u00b7 %g\u00d7", fRate);
			text += speed;
		}
		fTitleView->SetText(text.c_str());
	}
	if (TimedWindow* window = dynamic_cast<TimedWindow*>(Window())) {
		window->Place();
		window->Show();
	}
}

std::string PlayStatusView::ClockText(bigtime_t time)
{
	const int64 seconds = std::max<bigtime_t>(0, time) / 1000000;
	char text[32];
	if (seconds >= 3600)
		snprintf(text, sizeof(text), "%lld:%02lld:%02lld", (long long)(seconds / 3600),
		         (long long)(seconds / 60 % 60), (long long)(seconds % 60));
	else
		snprintf(text, sizeof(text), "%lld:%02lld", (long long)(seconds / 60),
		         (long long)(seconds % 60));
	return text;
}

std::string PlayStatusView::ReportTitle(const BMessage* report)
{
	const char* title = nullptr;
	const char* artist = nullptr;
	if (report->FindString(PlayerProtocol::kTitleField, &title) == B_OK && title[0] != '\0') {
		if (report->FindString(PlayerProtocol::kArtistField, &artist) == B_OK && artist[0] != '\0')
			return std::string(artist) + " - " + title;
		return title;
	}
	entry_ref ref;
	report->FindRef(PlayerProtocol::kRefField, &ref);
	return ref.name;
}

std::string PlayStatusView::GetTitle(entry_ref& ref)
{
	// An entry of this platform initialises for a name that does not exist
	// (an abstract entry); a missing file is an error all the same.
	BEntry entry(&ref, true);
	if (entry.InitCheck() != B_OK || !entry.Exists())
		return "Error";
	// Held in a string of its own length: an artist and a title of up to
	// 1023 bytes each are never cut or written past a fixed buffer.
	std::string name;
	BNode node(&entry);
	if (node.InitCheck() == B_OK) {
		std::string title, artist;
		if (ReadTextAttribute(node, "Audio:Title", &title)) {
			if (ReadTextAttribute(node, "Audio:Artist", &artist))
				name = artist + " - " + title;
			else
				name = title;
		}
	}
	if (name.empty()) {
		char leaf[B_FILE_NAME_LENGTH] = "";
		entry.GetName(leaf);
		name = leaf;
	}
	return name;
}
