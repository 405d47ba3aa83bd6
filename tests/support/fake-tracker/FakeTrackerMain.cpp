// quibo-fake-tracker DESCRIPTION: a stand-in for the file manager in tests.
//
// It runs under the file manager's signature and answers the player's
// scripting requests from a description file, read anew for every request
// so a test can change it while the program runs:
//
//   # comment
//   no-answer                 nothing is answered at all
//   window [active] [no-answer] [no-answer-selection]
//   /absolute/path            a selected item of the window above
//
// Prints "ready" on standard output once it answers requests.
#include "FileManagerScripting.h"
#include "app/ProgramOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{

class FakeTracker : public FileManagerScripting
{
public:
	explicit FakeTracker(std::string description) : fDescription(std::move(description)) {}

	void ReadyToRun() override
	{
		printf("ready\n");
		fflush(stdout);
	}

protected:
	bool Windows(std::vector<FileManagerWindow>* windows) override
	{
		std::ifstream in(fDescription);
		std::string line;
		while (std::getline(in, line)) {
			std::istringstream words(line);
			std::string word;
			if (!(words >> word) || word[0] == '#')
				continue;
			if (word == "no-answer")
				return false;
			if (word == "window") {
				windows->emplace_back();
				while (words >> word) {
					if (word == "active")
						windows->back().active = true;
					else if (word == "no-answer")
						windows->back().answersActive = false;
					else if (word == "no-answer-selection")
						windows->back().answersSelection = false;
				}
			} else if (word[0] == '/' && !windows->empty()) {
				windows->back().selection.push_back(line.substr(line.find('/')));
			}
		}
		return true;
	}

private:
	std::string fDescription;
};

} // namespace

int main(int argc, char** argv)
{
	const char* const usage =
	        "usage: quibo-fake-tracker DESCRIPTION\n"
	        "Stands in for the file manager under its signature, answering as DESCRIPTION says\n"
	        "(a test tool).\n";
	quibo::answer_help_and_version(argc, argv, "quibo-fake-tracker", usage);
	quibo::reject_options(argc, argv, "quibo-fake-tracker", usage);
	if (argc != 2) {
		fputs(usage, stderr);
		return 2;
	}
	// Read anew at every request, so a test may write it later; a missing
	// one is named all the same.
	if (access(argv[1], R_OK) != 0)
		fprintf(stderr, "quibo-fake-tracker: %s: %s\n", argv[1], strerror(errno));
	FakeTracker tracker(argv[1]);
	tracker.Run();
	return 0;
}
