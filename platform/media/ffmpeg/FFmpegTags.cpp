// The reader of embedded tags of the media add-on.

#include "FFmpeg.h"
#include "FFmpegBounds.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <cstdlib>
#include <memory>

namespace quibo
{

namespace
{

// Demuxers that read their own file and nothing else; mov would follow
// external data references only with "enable_drefs", which stays off.
constexpr const char* kTagDemuxers =
        "mp3,flac,ogg,mov,matroska,wav,w64,aiff,ape,wv,tta,asf,mpc,mpc8,aac,caf,rf64";

struct ContextDeleter {
	void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

struct Dictionary {
	AVDictionary* fEntries = nullptr;
	~Dictionary() { av_dict_free(&fEntries); }
};

bool Lookup(AVDictionary* dictionary, const char* key, std::string* value)
{
	AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
	if (entry == nullptr || entry->value == nullptr || entry->value[0] == '\0')
		return false;
	*value = entry->value;
	return true;
}

} // namespace

status_t read_ffmpeg_tag(const std::string& path, const char* key, std::string* value)
{
	static const bool quiet = [] {
		if (av_log_get_level() > AV_LOG_QUIET && getenv("QUIBO_MEDIA_DEBUG") == nullptr)
			av_log_set_level(AV_LOG_QUIET);
		return true;
	}();
	(void)quiet;

	Dictionary options;
	av_dict_set(&options.fEntries, "protocol_whitelist", "file", 0);
	av_dict_set(&options.fEntries, "format_whitelist", kTagDemuxers, 0);
	av_dict_set(&options.fEntries, "enable_drefs", "0", 0);
	bound_ffmpeg_demuxer(&options.fEntries);
	AVFormatContext* raw = nullptr;
	// "file:" keeps a colon in the name from reading as a protocol.
	std::string url = "file:" + path;
	if (avformat_open_input(&raw, url.c_str(), nullptr, &options.fEntries) < 0)
		return B_ENTRY_NOT_FOUND;
	std::unique_ptr<AVFormatContext, ContextDeleter> context(raw);
	if (Lookup(context->metadata, key, value))
		return B_OK;
	// Ogg and some others keep the comments with the stream.
	for (unsigned i = 0; i < context->nb_streams; i++) {
		if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
		    Lookup(context->streams[i]->metadata, key, value))
			return B_OK;
	}
	return B_ENTRY_NOT_FOUND;
}

} // namespace quibo
