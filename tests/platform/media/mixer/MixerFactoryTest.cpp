// A backend injected for tests takes the place of the one the environment
// or the probing would choose, for make_system_mixer and so for the media
// roster; without it, QUIBO_MIXER chooses again.

#include "media/MediaRoster.h"
#include "media/mixer/Mixer.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace quibo;

namespace
{

class FixedMixer : public MixerBackend
{
public:
	const char* Name() const override { return "fixed"; }
	status_t GetState(MixerState* state) override
	{
		*state = fState;
		return B_OK;
	}
	status_t SetVolume(const float volume[2]) override
	{
		fState.volume[0] = volume[0];
		fState.volume[1] = volume[1];
		return B_OK;
	}
	status_t SetMute(bool muted) override
	{
		fState.muted = muted;
		return B_OK;
	}

private:
	MixerState fState;
};

// NOLINTBEGIN(performance-unnecessary-value-param): the signature of a MixerMaker
std::unique_ptr<MixerBackend> MakeFixed(MixerBackend::ChangeHook, status_t* error, std::string*)
{
	*error = B_OK;
	return std::make_unique<FixedMixer>();
}

std::unique_ptr<MixerBackend> MakeNone(MixerBackend::ChangeHook, status_t* error, std::string* why)
{
	*error = B_DEV_BAD_DRIVE_NUM;
	*why = "no mixer here";
	return nullptr;
}
// NOLINTEND(performance-unnecessary-value-param)

TEST(MixerFactory, TakesThePlaceOfTheEnvironmentsChoice)
{
	setenv("QUIBO_MIXER", "no-such-mixer", 1);

	set_mixer_factory_for_testing(MakeNone);
	status_t error = B_OK;
	std::string why;
	EXPECT_EQ(make_system_mixer(nullptr, &error, &why), nullptr);
	EXPECT_EQ(error, B_DEV_BAD_DRIVE_NUM);
	EXPECT_EQ(why, "no mixer here");

	set_mixer_factory_for_testing(MakeFixed);
	auto mixer = make_system_mixer(nullptr, &error);
	ASSERT_NE(mixer, nullptr);
	EXPECT_EQ(error, B_OK);
	EXPECT_STREQ(mixer->Name(), "fixed");
	EXPECT_STREQ(BMediaRoster::Roster()->MixerBackendName(), "fixed")
	        << "the roster makes its backend through the factory";

	set_mixer_factory_for_testing(nullptr);
	EXPECT_EQ(make_system_mixer(nullptr, &error), nullptr);
	EXPECT_EQ(error, B_BAD_VALUE) << "QUIBO_MIXER chooses again";
	unsetenv("QUIBO_MIXER");
}

} // namespace
