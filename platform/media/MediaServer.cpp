/*
 * Brings up the default audio output, ignoring the flags, and reports B_OK.
 */
#include "media/MediaDefs.h"
#include "media/output/AudioOutput.h"

status_t launch_media_server(uint32 /*flags*/)
{
	quibo::AudioOutput::Default();
	return B_OK;
}
