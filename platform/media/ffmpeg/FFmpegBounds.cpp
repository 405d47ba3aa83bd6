#include "FFmpegBounds.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace quibo
{

namespace
{

// What avformat_find_stream_info reads and buffers to learn the codecs.
constexpr int64_t kProbeBytes = int64_t(4) << 20;
// What a demuxer may read to guess the format (ours is chosen by our own
// probe, which reads at most a megabyte).
constexpr int64_t kFormatProbeBytes = int64_t(1) << 20;
// Streams a file may declare: a music file has a few.
constexpr int64_t kMostStreams = 64;
// The seek index kept per stream.
constexpr int64_t kIndexBytes = int64_t(1) << 20;

} // namespace

void bound_ffmpeg_demuxer(AVDictionary** options)
{
	static const bool bounded = [] {
		av_max_alloc(kFFmpegLargestAllocation);
		return true;
	}();
	(void)bounded;
	av_dict_set_int(options, "probesize", kProbeBytes, 0);
	av_dict_set_int(options, "formatprobesize", kFormatProbeBytes, 0);
	av_dict_set_int(options, "max_streams", kMostStreams, 0);
	av_dict_set_int(options, "max_index_size", kIndexBytes, 0);
}

} // namespace quibo
