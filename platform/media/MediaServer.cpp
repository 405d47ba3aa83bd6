#include "media/MediaAddOn.h"
#include "media/MediaDefs.h"
#include "media/output/AudioOutput.h"

status_t launch_media_server(uint32 /*flags*/)
{
	quibo::AudioOutput::Default();
	// What decodes the first file: loading it is most of what a first
	// load waits for.
	quibo::media_addon();
	return B_OK;
}
