// SinkState: the sound server's default sink as a test found it (which sink
// is the default, the raw volume of each of its channels, its mute), put
// back when the object goes. The end-to-end tests share one server and
// listen at the sink's monitor, so a test that changes the volume, the mute
// or the default sink keeps one for its whole run. Owned by the test; one
// thread. Without a reachable server it records nothing and restores nothing.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace quibo::test
{

class SinkState
{
public:
	SinkState()
	{
		fDefault = Trimmed(Pactl("get-default-sink"));
		if (fDefault.empty())
			return;
		// "front-left: 65536 / 100% / 0.00 dB, ...": the raw steps, exact.
		fVolumes = Trimmed(Pactl("get-sink-volume " + fDefault +
		                         " | grep -oE '[0-9]+ /' | tr -d ' /' | tr '\\n' ' '"));
		fMuted = Pactl("get-sink-mute " + fDefault).find("yes") != std::string::npos;
	}

	~SinkState()
	{
		if (fDefault.empty())
			return;
		Pactl("set-default-sink " + fDefault);
		if (!fVolumes.empty())
			Pactl("set-sink-volume " + fDefault + " " + fVolumes);
		Pactl("set-sink-mute " + fDefault + (fMuted ? " 1" : " 0"));
	}

	const std::string& Sink() const { return fDefault; }

	SinkState(const SinkState&) = delete;
	SinkState& operator=(const SinkState&) = delete;

private:
	static std::string Pactl(const std::string& arguments)
	{
		std::string command = "pactl " + arguments + " 2>/dev/null";
		std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
		std::string out;
		char buffer[256];
		while (pipe && fgets(buffer, sizeof(buffer), pipe.get()) != nullptr)
			out += buffer;
		return out;
	}

	static std::string Trimmed(std::string text)
	{
		while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
			text.pop_back();
		return text;
	}

	std::string fDefault;
	std::string fVolumes;
	bool fMuted = false;
};

} // namespace quibo::test
