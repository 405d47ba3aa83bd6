// The entry point of the media add-on: the only symbol it exports.

#include "FFmpeg.h"
#include "media/MediaAddOn.h"

// C linkage keeps the name unmangled, so it can be looked up as written.
extern "C" [[gnu::visibility("default")]] const quibo::MediaAddOnTable* quibo_media_addon()
{
	// Entries match the table's fields by position, so their order must follow its declaration;
	// being static, the table outlives the call.
	static const quibo::MediaAddOnTable table{
	        quibo::kMediaAddOnVersion,       quibo::open_ffmpeg_media,
	        quibo::open_ffmpeg_media_from,   quibo::read_ffmpeg_tag,
	        quibo::make_ffmpeg_resampler,    quibo::ffmpeg_resample,
	        quibo::delete_ffmpeg_resampler,  quibo::read_ffmpeg_picture,
	        quibo::make_ffmpeg_time_stretch, quibo::ffmpeg_time_stretch_push,
	        quibo::ffmpeg_time_stretch_pull, quibo::delete_ffmpeg_time_stretch};
	return &table;
}
