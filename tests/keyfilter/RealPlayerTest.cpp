// The two deliverables together: a volume key given to the input server
// starts the real player through the key filter, and the player steps the
// sound server's volume.
#include "ChildProcess.h"
#include "QuiboCommands.h"
#include "QuiboSlave.h"
#include "SinkState.h"
#include "app/AppDefs.h"
#include "app/Messenger.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using keys_test::ChildProcess;
using keys_test::PrivateSession;
using keys_test::WaitFor;

namespace
{

std::string Shell(const std::string& command)
{
	std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
	std::string out;
	char buffer[512];
	while (pipe && fgets(buffer, sizeof(buffer), pipe.get()) != nullptr)
		out += buffer;
	return out;
}

// The default sink's volume in percent of the first channel, or -1.
int SinkVolume()
{
	const std::string out = Shell("pactl get-sink-volume @DEFAULT_SINK@ 2>/dev/null");
	const size_t slash = out.find('/');
	return slash == std::string::npos ? -1 : atoi(out.c_str() + slash + 1);
}

} // namespace

TEST(RealPlayer, VolumeKeyStartsThePlayerAndStepsTheVolume)
{
	const std::string player = PrivateSession::BuildPath("bin/QuiboKeyboardPlayer");
	if (access(player.c_str(), X_OK) != 0)
		GTEST_SKIP() << "the player is not built";
	if (getenv("DISPLAY") == nullptr || getenv("PULSE_SERVER") == nullptr)
		GTEST_SKIP() << "needs the test X server and sound server";
	PrivateSession session;
	// The build tree's registration of the real player.
	setenv("XDG_DATA_DIRS", PrivateSession::BuildPath("share").c_str(), 1);
	quibo::test::SinkState found;
	Shell("pactl set-sink-volume @DEFAULT_SINK@ 50% 2>/dev/null");
	ASSERT_TRUE(WaitFor([] { return SinkVolume() == 50; })) << SinkVolume();

	ChildProcess server({PrivateSession::BuildPath("bin/quibo-input-server"), "--source", "stdin",
	                     "--add-on-dir",
	                     PrivateSession::BuildPath("add-ons/input_server/filters")});
	server.Write("down KEY_VOLUMEUP -\nup KEY_VOLUMEUP -\n");
	EXPECT_TRUE(WaitFor([] { return SinkVolume() > 50; }, std::chrono::seconds(20)))
	        << SinkVolume() << server.Errors();
	const int raised = SinkVolume();
	server.Write("down KEY_VOLUMEDOWN -\n");
	EXPECT_TRUE(WaitFor([&] { return SinkVolume() < raised; })) << SinkVolume();

	// End the player this test started.
	BMessenger running(QuiboCommands::kPlayerSignature);
	running.SendMessage(B_QUIT_REQUESTED);
	EXPECT_TRUE(WaitFor([] {
		status_t status;
		BMessenger(QuiboCommands::kPlayerSignature, -1, &status);
		return status != B_OK;
	}));
}
