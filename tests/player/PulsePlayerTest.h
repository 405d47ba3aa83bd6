// The fixture of the tests that listen at the pulse server's monitor: a
// running player whose output is the pulse stream, with the sink and the
// stream at full volume, so what is heard is what the player made.
#pragma once

#include "PlayerTestSupport.h"
#include "media/output/AudioOutput.h"
#include "media/output/StreamVolume.h"

#include <cstdlib>

class PulsePlayerTest : public PlayerTest
{
protected:
	static void SetUpTestSuite()
	{
		quibo::testing::install_synthetic_extractor();
		quibo::AudioOutput::SetSinkForTesting(quibo::AudioSink::kPulse);
	}

	void SetUp() override
	{
		PlayerTest::SetUp();
		if (getenv("PULSE_SERVER") == nullptr)
			GTEST_SKIP() << "PULSE_SERVER is not set: no PulseAudio server to play into";
		ASSERT_STREQ(quibo::AudioOutput::Default().SinkName(), "pulse");
		ASSERT_EQ(system("pactl set-sink-volume @DEFAULT_SINK@ 100% && pactl set-sink-mute "
		                 "@DEFAULT_SINK@ 0"),
		          0);
		quibo::StreamVolume::Set(1.0);
	}
};
