// quibo_app_fatal_helper TEXT: starts the application object, empties its
// playlist, then fails with TEXT, as a start-up failure would.
#include "FatalError.h"
#include "HeadlessEnvironment.h"
#include "QuiboApp.h"
#include "app/Message.h"

int main(int argc, char** argv)
{
	if (argc != 2)
		return 2;
	QuiboApp app;
	BMessage eject(FourCC("ejct"));
	app.MessageReceived(&eject);
	FatalError(argv[1]);
}
