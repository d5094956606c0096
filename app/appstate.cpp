#include "app/appstate.h"

// A firm, middle-loud touch for every key.
#define DEFAULT_VELOCITY 100

AppState g_app = {NULL, NULL, 0, 0, 0, DEFAULT_VELOCITY, NULL, NULL, NULL, {}, {}, NULL};
