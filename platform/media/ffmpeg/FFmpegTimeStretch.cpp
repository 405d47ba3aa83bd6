// The time-stretcher of the decode-ahead, over libavfilter's atempo: see
// MediaTimeStretch in media/MediaAddOn.h. One filter graph per stretcher,
// abuffer -> atempo -> abuffersink, in the track's own sample format, so
// nothing is converted on the way. Made, fed and deleted by one thread at a
// time (the track's decoding thread, or the player's looper while no
// decoding runs).
//
// atempo overlaps windows of about 60 ms where they match best (a
// waveform-similarity overlap-add): the pitch stays, speech stays clear,
// and it costs little more than a copy. It takes 0.5 to 100 in one filter.

#include "FFmpeg.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quibo
{

namespace
{

// Frames gathered before they go into the graph: each frame the graph takes
// costs an allocation and its bookkeeping, which for the decoder's small
// buffers outweighed the filter itself.
constexpr int kBatchFrames = 8192;

AVSampleFormat sample_format(uint32 format)
{
	switch (format) {
	case B_AUDIO_UCHAR:
		return AV_SAMPLE_FMT_U8;
	case B_AUDIO_SHORT:
		return AV_SAMPLE_FMT_S16;
	case B_AUDIO_INT:
		return AV_SAMPLE_FMT_S32;
	case B_AUDIO_FLOAT:
		return AV_SAMPLE_FMT_FLT;
	default:
		return AV_SAMPLE_FMT_NONE;
	}
}

struct Stretch {
	AVFilterGraph* fGraph = nullptr;
	AVFilterContext* fSource = nullptr;
	AVFilterContext* fSink = nullptr;
	AVFrame* fIn = nullptr;
	AVFrame* fOut = nullptr;
	int fFrameBytes = 0;
	int fChannels = 0;
	int fRate = 0;
	AVSampleFormat fFormat = AV_SAMPLE_FMT_NONE;
	int64_t fPts = 0;
	// Frames gathered in fIn, not in the graph yet.
	int fGathered = 0;
	// What the last frame pulled from the sink holds and has not given yet.
	int fOutOffset = 0;
	bool fEnded = false;

	~Stretch()
	{
		av_frame_free(&fIn);
		av_frame_free(&fOut);
		avfilter_graph_free(&fGraph);
	}
};

bool build_graph(Stretch* stretch, double rate)
{
	stretch->fGraph = avfilter_graph_alloc();
	if (stretch->fGraph == nullptr)
		return false;
	// The decoding thread is the only one that should work for it.
	stretch->fGraph->nb_threads = 1;
	AVChannelLayout layout{};
	av_channel_layout_default(&layout, stretch->fChannels);
	char layoutName[64] = "";
	av_channel_layout_describe(&layout, layoutName, sizeof(layoutName));
	av_channel_layout_uninit(&layout);
	char arguments[256];
	snprintf(arguments, sizeof(arguments),
	         "sample_rate=%d:sample_fmt=%s:channel_layout=%s:time_base=1/%d", stretch->fRate,
	         av_get_sample_fmt_name(stretch->fFormat), layoutName, stretch->fRate);
	char tempo[64];
	snprintf(tempo, sizeof(tempo), "tempo=%.6f", rate);
	AVFilterContext* atempo = nullptr;
	if (avfilter_graph_create_filter(&stretch->fSource, avfilter_get_by_name("abuffer"), "in",
	                                 arguments, nullptr, stretch->fGraph) < 0 ||
	    avfilter_graph_create_filter(&atempo, avfilter_get_by_name("atempo"), "tempo", tempo,
	                                 nullptr, stretch->fGraph) < 0)
		return false;
	stretch->fSink = avfilter_graph_alloc_filter(stretch->fGraph,
	                                             avfilter_get_by_name("abuffersink"), "out");
	if (stretch->fSink == nullptr)
		return false;
	const AVSampleFormat formats[] = {stretch->fFormat, AV_SAMPLE_FMT_NONE};
	if (av_opt_set_int_list(stretch->fSink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE,
	                        AV_OPT_SEARCH_CHILDREN) < 0 ||
	    av_opt_set_int(stretch->fSink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN) < 0 ||
	    avfilter_init_str(stretch->fSink, nullptr) < 0)
		return false;
	return avfilter_link(stretch->fSource, 0, atempo, 0) >= 0 &&
	       avfilter_link(atempo, 0, stretch->fSink, 0) >= 0 &&
	       avfilter_graph_config(stretch->fGraph, nullptr) >= 0;
}

Stretch* as_stretch(MediaTimeStretch* stretch)
{
	return reinterpret_cast<Stretch*>(stretch);
}

} // namespace

MediaTimeStretch* make_ffmpeg_time_stretch(double rate, int32 frameRate, uint32 channels,
                                           uint32 format)
{
	auto* stretch = new Stretch;
	stretch->fFormat = sample_format(format);
	stretch->fChannels = int(channels);
	stretch->fRate = int(frameRate);
	stretch->fFrameBytes = av_get_bytes_per_sample(stretch->fFormat) * int(channels);
	stretch->fIn = av_frame_alloc();
	stretch->fOut = av_frame_alloc();
	if (stretch->fFormat == AV_SAMPLE_FMT_NONE || channels == 0 || channels > 8 || frameRate <= 0 ||
	    stretch->fIn == nullptr || stretch->fOut == nullptr || !build_graph(stretch, rate)) {
		delete stretch;
		return nullptr;
	}
	return reinterpret_cast<MediaTimeStretch*>(stretch);
}

namespace
{

// What was gathered goes into the graph, which takes the frame's reference.
status_t send_gathered(Stretch* stretch)
{
	if (stretch->fGathered == 0)
		return B_OK;
	AVFrame* frame = stretch->fIn;
	frame->nb_samples = stretch->fGathered;
	frame->pts = stretch->fPts;
	stretch->fPts += stretch->fGathered;
	stretch->fGathered = 0;
	return av_buffersrc_add_frame_flags(stretch->fSource, frame, AV_BUFFERSRC_FLAG_PUSH) < 0
	               ? B_ERROR
	               : B_OK;
}

} // namespace

status_t ffmpeg_time_stretch_push(MediaTimeStretch* handle, const void* in, int32 frames)
{
	Stretch* stretch = as_stretch(handle);
	if (stretch->fEnded)
		return B_NOT_ALLOWED;
	if (in == nullptr) {
		stretch->fEnded = true;
		if (send_gathered(stretch) != B_OK)
			return B_ERROR;
		return av_buffersrc_add_frame(stretch->fSource, nullptr) < 0 ? B_ERROR : B_OK;
	}
	const auto* from = static_cast<const uint8_t*>(in);
	while (frames > 0) {
		AVFrame* frame = stretch->fIn;
		if (stretch->fGathered == 0) {
			av_frame_unref(frame);
			frame->format = stretch->fFormat;
			frame->sample_rate = stretch->fRate;
			frame->nb_samples = kBatchFrames;
			av_channel_layout_default(&frame->ch_layout, stretch->fChannels);
			if (av_frame_get_buffer(frame, 0) < 0)
				return B_NO_MEMORY;
		}
		int take = std::min(int(frames), kBatchFrames - stretch->fGathered);
		memcpy(frame->data[0] + size_t(stretch->fGathered) * size_t(stretch->fFrameBytes), from,
		       size_t(take) * size_t(stretch->fFrameBytes));
		stretch->fGathered += take;
		from += size_t(take) * size_t(stretch->fFrameBytes);
		frames -= take;
		if (stretch->fGathered == kBatchFrames && send_gathered(stretch) != B_OK)
			return B_ERROR;
	}
	return B_OK;
}

int32 ffmpeg_time_stretch_pull(MediaTimeStretch* handle, void* out, int32 capacity)
{
	Stretch* stretch = as_stretch(handle);
	auto* to = static_cast<uint8_t*>(out);
	int32 given = 0;
	while (given < capacity) {
		AVFrame* frame = stretch->fOut;
		if (frame->nb_samples <= stretch->fOutOffset) {
			av_frame_unref(frame);
			stretch->fOutOffset = 0;
			int result = av_buffersink_get_frame(stretch->fSink, frame);
			if (result == AVERROR_EOF)
				return given > 0 ? given : B_LAST_BUFFER_ERROR;
			if (result < 0)
				return given; // EAGAIN: it wants more input
		}
		int32 take = std::min(capacity - given, int32(frame->nb_samples - stretch->fOutOffset));
		memcpy(to + size_t(given) * size_t(stretch->fFrameBytes),
		       frame->data[0] + size_t(stretch->fOutOffset) * size_t(stretch->fFrameBytes),
		       size_t(take) * size_t(stretch->fFrameBytes));
		stretch->fOutOffset += take;
		given += take;
	}
	return given;
}

void delete_ffmpeg_time_stretch(MediaTimeStretch* stretch)
{
	delete as_stretch(stretch);
}

} // namespace quibo
