#include "state/appstate.h"

// Every field starts as its declaration says.
AppState g_app;
