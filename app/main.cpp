#include "QuiboApp.h"

#include <cstdlib>
#include <ctime>

int main()
{
	srand48(time(nullptr));
	QuiboApp app;
	app.Run();
	return 0;
}
