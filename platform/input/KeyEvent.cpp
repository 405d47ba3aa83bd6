/*
 * Picks the message's what from unmapped first and down second, then copies the fields;
 * be:key_repeat is added only for repeats, so other events lack it.
 */
#include "KeyEvent.h"

#include "app/AppDefs.h"
#include "app/Message.h"

void make_key_message(const key_event& event, BMessage* message)
{
	if (event.unmapped)
		message->what = event.down ? B_UNMAPPED_KEY_DOWN : B_UNMAPPED_KEY_UP;
	else
		message->what = event.down ? B_KEY_DOWN : B_KEY_UP;
	message->AddInt64("when", event.when);
	message->AddInt32("key", event.key);
	message->AddInt32("modifiers", int32(event.modifiers));
	if (event.repeat)
		message->AddInt32("be:key_repeat", 2);
}
