// Loudness heard at the sound server's monitor: files tagged with
// ReplayGain track and album gains play within 0.1 dB of what each mode
// asks, with the preamp; a gain that would lift a file past full scale is
// held by its peak, and the tone stays a clean sine; an Opus file's R128
// gains count to their own reference; an untagged file gets the untagged
// gain; and with nothing to apply the samples reach the server untouched.
#include "PlayerTestSupport.h"
#include "PulsePlayerTest.h"
#include "SoundServer.h"
#include "kernel/OS.h"
#include "media/output/AudioOutput.h"
#include "media/output/StreamVolume.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

constexpr double kFrameRate = 48000;

struct Tags {
	std::string metadata; // ffmpeg's -metadata options
};

class PlayerLoudness : public PulsePlayerTest
{
protected:
	// A 1 kHz stereo sine of the amplitude for 1.5 s, with the tags.
	entry_ref Tagged(const std::string& name, const std::string& metadata, double amplitude = 0.5,
	                 const std::string& codec = "flac")
	{
		std::string path = fFolder.File(name);
		std::string wave = std::to_string(amplitude) + "*sin(2*PI*1000*t)";
		std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='" + wave +
		                   "|" + wave + "':s=48000:d=1.5\" -c:a " + codec + " " + metadata + " '" +
		                   path + "'";
		EXPECT_EQ(system(make.c_str()), 0) << make;
		return quibo::testing::ref_for(path);
	}

	void SetLoudness(int32 mode, double preamp = 0, double untagged = 0)
	{
		BMessage request(PlayerProtocol::kSetLoudness);
		request.AddInt32(PlayerProtocol::kLoudnessModeField, mode);
		request.AddDouble(PlayerProtocol::kPreampField, preamp);
		request.AddDouble(PlayerProtocol::kUntaggedGainField, untagged);
		ASSERT_EQ(Request(request).what, uint32(B_OK));
	}

	// The file played through, as the monitor's left channel heard it.
	std::vector<float> Heard(const entry_ref& file)
	{
		quibo::testing::TimedRecorder recorder;
		EXPECT_TRUE(recorder.WaitUntilRecording()) << "the monitor records nothing";
		fWatcher->Clear();
		EXPECT_EQ(Load(file, true), B_OK);
		EXPECT_TRUE(fWatcher->WaitFor(PlayerProtocol::kEndOfFileNotice, 1));
		// What the server still holds reaches the monitor.
		EXPECT_TRUE(recorder.WaitUntilPlayedOut(0.005f)) << "what the server held never ended";
		return recorder.Left();
	}

	// The sine fitted to the middle second of what was heard.
	quibo::testing::SineFit Fit(const entry_ref& file)
	{
		std::vector<float> left = Heard(file);
		size_t start = quibo::testing::first_sound(left, 0.005f);
		EXPECT_LT(start + size_t(1.25 * kFrameRate), left.size()) << "nothing was heard";
		if (start + size_t(1.25 * kFrameRate) >= left.size())
			return {};
		return quibo::testing::fit_sine(left, start + size_t(0.25 * kFrameRate), size_t(kFrameRate),
		                                1000, kFrameRate);
	}

	static double Decibels(double amplitude, double reference)
	{
		return 20 * std::log10(amplitude / reference);
	}
};

TEST_F(PlayerLoudness, EachModeIsHeardAtItsGain)
{
	entry_ref six = Tagged("six.flac", "-metadata REPLAYGAIN_TRACK_GAIN='-6.00 dB' -metadata "
	                                   "REPLAYGAIN_ALBUM_GAIN='-9.00 dB'");
	entry_ref twelve = Tagged("twelve.flac", "-metadata REPLAYGAIN_TRACK_GAIN='-12.00 dB' "
	                                         "-metadata REPLAYGAIN_ALBUM_GAIN='-9.00 dB'");
	entry_ref trackOnly = Tagged("track.flac", "-metadata REPLAYGAIN_TRACK_GAIN='-12.00 dB'");
	entry_ref albumOnly = Tagged("album.flac", "-metadata REPLAYGAIN_ALBUM_GAIN='-9.00 dB'");
	entry_ref untagged = Tagged("plain.flac", "");
	SetLoudness(PlayerProtocol::kLoudnessOff);
	const double reference = Fit(six).amplitude;
	ASSERT_NEAR(reference, 0.5, 0.01);

	using namespace PlayerProtocol;
	const struct {
		const entry_ref* file;
		int32 mode;
		double preamp, untagged, decibels;
	} kCases[] = {
	        {&six, kLoudnessTrack, 0, 0, -6},         {&twelve, kLoudnessTrack, 0, 0, -12},
	        {&six, kLoudnessAlbum, 0, 0, -9},         {&twelve, kLoudnessAlbum, 0, 0, -9},
	        {&twelve, kLoudnessOff, 0, 0, 0},         {&trackOnly, kLoudnessAlbum, 0, 0, -12},
	        {&albumOnly, kLoudnessTrack, 0, 0, -9},   {&six, kLoudnessTrack, 2.5, -3, -3.5},
	        {&untagged, kLoudnessTrack, 2.5, -4, -4}, {&untagged, kLoudnessAlbum, 0, 0, 0},
	};
	for (const auto& c : kCases) {
		SetLoudness(c.mode, c.preamp, c.untagged);
		double heard = Decibels(Fit(*c.file).amplitude, reference);
		printf("[ figure ] %s in mode %d (preamp %g, untagged %g): %+.3f dB for %+g\n",
		       c.file->name.c_str(), int(c.mode), c.preamp, c.untagged, heard, c.decibels);
		EXPECT_NEAR(heard, c.decibels, 0.1) << c.file->name << " in mode " << c.mode;
	}
}

// +10 dB asked of a file whose peak is 0.9: it is lifted to full scale and
// no further, and what is heard is still a clean sine.
TEST_F(PlayerLoudness, ThePeakHoldsAGainBelowClipping)
{
	entry_ref loud = Tagged("loud.flac",
	                        "-metadata REPLAYGAIN_TRACK_GAIN='+10.00 dB' -metadata "
	                        "REPLAYGAIN_TRACK_PEAK=0.900000",
	                        0.9);
	SetLoudness(PlayerProtocol::kLoudnessTrack);
	std::vector<float> left = Heard(loud);
	float peak = 0;
	for (float sample : left)
		peak = std::max(peak, std::fabs(sample));
	size_t start = quibo::testing::first_sound(left, 0.01f);
	ASSERT_LT(start + size_t(1.25 * kFrameRate), left.size()) << "nothing was heard";
	quibo::testing::SineFit fit = quibo::testing::fit_sine(left, start + size_t(0.25 * kFrameRate),
	                                                       size_t(kFrameRate), 1000, kFrameRate);
	printf("[ figure ] +10 dB on a peak of 0.9: heard at %.4f, peak %.4f, %.1f dB clean\n",
	       fit.amplitude, peak, fit.sinad);
	EXPECT_LE(peak, 1.0f);
	EXPECT_NEAR(fit.amplitude, 1.0, 0.01);
	// A clipped sine leaves its flattened tops: far less clean than this.
	EXPECT_GT(fit.sinad, 60);
}

// Opus's R128 gains are to -23 LUFS: -1536 (-6 dB there) is -1 dB to the
// ReplayGain reference, and the album's where the mode asks for it.
TEST_F(PlayerLoudness, OpusR128GainsAreHeard)
{
	entry_ref opus = Tagged("tagged.opus",
	                        "-b:a 192k -metadata R128_TRACK_GAIN=-1536 -metadata "
	                        "R128_ALBUM_GAIN=-3072",
	                        0.5, "libopus");
	SetLoudness(PlayerProtocol::kLoudnessOff);
	const double reference = Fit(opus).amplitude;
	ASSERT_GT(reference, 0.4);
	const struct {
		int32 mode;
		double decibels;
	} kCases[] = {{PlayerProtocol::kLoudnessTrack, -1}, {PlayerProtocol::kLoudnessAlbum, -7}};
	for (const auto& c : kCases) {
		SetLoudness(c.mode);
		double heard = Decibels(Fit(opus).amplitude, reference);
		printf("[ figure ] R128 in mode %d: %+.3f dB for %+g\n", int(c.mode), heard, c.decibels);
		EXPECT_NEAR(heard, c.decibels, 0.1);
	}
}

// With no gain to apply, a 16-bit file reaches a 16-bit sink as it is: the
// gain stage adds nothing to the float path.
TEST_F(PlayerLoudness, NoGainLeavesTheSamplesUntouched)
{
	entry_ref plain = Tagged("plain.wav", "", 0.5, "pcm_s16le");
	SetLoudness(PlayerProtocol::kLoudnessTrack);
	std::vector<float> left = Heard(plain);
	// Every sample heard is a 16-bit step.
	size_t start = quibo::testing::first_sound(left, 0.01f), off = 0;
	for (size_t i = start; i < std::min(left.size(), start + size_t(kFrameRate)); i++) {
		double steps = double(left[i]) * 32768;
		if (std::fabs(steps - std::round(steps)) > 1e-3)
			off++;
	}
	EXPECT_EQ(off, 0u) << "samples off the 16-bit steps";
}

} // namespace
