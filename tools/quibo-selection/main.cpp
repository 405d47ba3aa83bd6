// quibo-selection: the files copied in the desktop's file manager, offered
// to the player as the file manager's selection.
//
// It runs under the file manager's signature with one window: active while
// the X clipboard (CLIPBOARD) holds files, its selection those files, read
// from the clipboard's text/uri-list (or x-special/gnome-copied-files) at
// each request. A copied folder stands for the audio files inside it, in
// the order a file manager lists them (FolderFiles.h). Copy files or
// folders in Nautilus, Dolphin, Thunar or PCManFM, then press Shift+Play.
// Runs until it is killed.
#include "FileManagerScripting.h"
#include "FolderFiles.h"
#include "UriList.h"
#include "app/ProgramOptions.h"
#include "kernel/OS.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <memory>
#include <poll.h>

namespace
{

// Both targets together stay well inside the asker's one-second reply timeout.
const bigtime_t kClipboardWait = 300000;
// The three requests of one key press come within this time of each other.
const bigtime_t kCacheTime = 300000;
// What one copied folder, or all of them together, may hand over.
const size_t kMostFiles = 10000;

struct DisplayCloser {
	void operator()(Display* display) const { XCloseDisplay(display); }
};

class ClipboardReader
{
public:
	explicit ClipboardReader(Display* display) : fDisplay(display)
	{
		fWindow = XCreateSimpleWindow(fDisplay, DefaultRootWindow(fDisplay), 0, 0, 1, 1, 0, 0, 0);
		// The pieces of a large (INCR) transfer arrive as property changes.
		XSelectInput(fDisplay, fWindow, PropertyChangeMask);
		fClipboard = XInternAtom(fDisplay, "CLIPBOARD", False);
		fProperty = XInternAtom(fDisplay, "QUIBO_SELECTION", False);
		fIncr = XInternAtom(fDisplay, "INCR", False);
		fTargets[0] = XInternAtom(fDisplay, "text/uri-list", False);
		fTargets[1] = XInternAtom(fDisplay, "x-special/gnome-copied-files", False);
	}

	std::vector<std::string> CopiedFiles()
	{
		if (XGetSelectionOwner(fDisplay, fClipboard) == None)
			return {};
		for (Atom target : fTargets) {
			std::string text;
			if (Convert(target, &text))
				return quibo::LocalPathsFromUriList(text);
		}
		return {};
	}

private:
	bool Convert(Atom target, std::string* text)
	{
		XDeleteProperty(fDisplay, fWindow, fProperty);
		XConvertSelection(fDisplay, fClipboard, target, fProperty, fWindow, CurrentTime);
		XFlush(fDisplay);
		XEvent event;
		if (!WaitFor(SelectionNotify, &event) || event.xselection.property == None)
			return false;
		Atom type;
		if (!ReadProperty(text, &type, true))
			return false;
		if (type != fIncr)
			return true;
		// Large selections come in pieces: each PropertyNotify(NewValue)
		// carries the next one, an empty piece ends it.
		text->clear();
		for (;;) {
			if (!WaitFor(PropertyNotify, &event))
				return false;
			if (event.xproperty.state != PropertyNewValue || event.xproperty.atom != fProperty)
				continue;
			std::string piece;
			if (!ReadProperty(&piece, &type, true))
				return false;
			if (piece.empty())
				return true;
			*text += piece;
		}
	}

	bool ReadProperty(std::string* text, Atom* type, bool remove)
	{
		int format;
		unsigned long count, after;
		unsigned char* data = nullptr;
		if (XGetWindowProperty(fDisplay, fWindow, fProperty, 0, 0x1000000, remove ? True : False,
		                       AnyPropertyType, type, &format, &count, &after, &data) != Success)
			return false;
		std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
		if (data && format == 8)
			text->assign(reinterpret_cast<char*>(data), count);
		else
			text->clear();
		return true;
	}

	bool WaitFor(int type, XEvent* event)
	{
		bigtime_t until = system_time() + kClipboardWait;
		for (;;) {
			while (XPending(fDisplay)) {
				XNextEvent(fDisplay, event);
				if (event->type == type)
					return true;
			}
			bigtime_t left = until - system_time();
			if (left <= 0)
				return false;
			pollfd fd = {ConnectionNumber(fDisplay), POLLIN, 0};
			poll(&fd, 1, int(left / 1000) + 1);
		}
	}

	Display* fDisplay;
	Window fWindow;
	Atom fClipboard, fProperty, fIncr;
	Atom fTargets[2];
};

class SelectionBridge : public FileManagerScripting
{
public:
	explicit SelectionBridge(Display* display) : fReader(display) {}

protected:
	bool Windows(std::vector<FileManagerWindow>* windows) override
	{
		bigtime_t now = system_time();
		if (now - fReadAt > kCacheTime) {
			fFiles = quibo::ExpandFolders(fReader.CopiedFiles(), kMostFiles);
			fReadAt = now;
		}
		FileManagerWindow window;
		window.active = !fFiles.empty();
		window.selection = fFiles;
		windows->push_back(window);
		return true;
	}

private:
	ClipboardReader fReader;
	std::vector<std::string> fFiles;
	bigtime_t fReadAt = -kCacheTime - 1;
};

} // namespace

int main(int argc, char** argv)
{
	const char* const usage =
	        "usage: quibo-selection\n"
	        "Offers the files copied to the X clipboard (text/uri-list) to the player as the\n"
	        "file manager's selection, for Shift+Play and Control+Play. Runs until killed.\n";
	quibo::answer_help_and_version(argc, argv, "quibo-selection", usage);
	quibo::reject_options(argc, argv, "quibo-selection", usage);
	if (argc > 1) {
		fprintf(stderr, "quibo-selection: unexpected argument: %s\n", argv[1]);
		fputs(usage, stderr);
		return 2;
	}
	std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
	if (!display) {
		fprintf(stderr, "quibo-selection: cannot open the X display (is DISPLAY set?)\n");
		return 1;
	}
	SelectionBridge bridge(display.get());
	bridge.Run();
	return 0;
}
