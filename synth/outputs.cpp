// Every output, listed once, as FluidSynth lists its audio drivers: in order
// of preference for --output auto, which takes the first whose server is
// here. JACK and the recording are played only where named.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "synth/host.h"

extern const Output outputPipeWire, outputPulse, outputJack, outputAlsa, outputFile;

const Output *const apOutputs[] = {&outputPipeWire, &outputJack, &outputPulse,
                                   &outputAlsa,     &outputFile, NULL};

const Output *FindOutput(const char *pszArg)
{
    for (int i = 0; apOutputs[i] != NULL; i++)
        if (strcmp(apOutputs[i]->pszArg, pszArg) == 0)
            return apOutputs[i];
    return NULL;
}

const Output *ChooseOutput(void)
{
    for (int i = 0; apOutputs[i] != NULL; i++)
        if (apOutputs[i]->pfnHere != NULL && apOutputs[i]->pfnHere())
            return apOutputs[i];
    return NULL;
}

// A server that does not take the connection within a second is not here.
bool SocketAnswers(const char *pszPath)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(pszPath) >= sizeof addr.sun_path)
        return false;
    strcpy(addr.sun_path, pszPath);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    timeval tv = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool bAnswers = connect(fd, (sockaddr *)&addr, sizeof addr) == 0;
    close(fd);
    return bAnswers;
}

// $XDG_RUNTIME_DIR, or the system's folder for the user where it is not set.
void RuntimePath(const char *pszName, char *pszPath, int cchPath)
{
    char szDefault[32];
    const char *pszRuntime = getenv("XDG_RUNTIME_DIR");
    if (pszRuntime == NULL)
    {
        snprintf(szDefault, sizeof szDefault, "/run/user/%u", (unsigned)getuid());
        pszRuntime = szDefault;
    }
    size_t cch = strlen(pszRuntime);
    const char *pszSlash = cch == 0 || pszRuntime[cch - 1] == '/' ? "" : "/";
    snprintf(pszPath, (size_t)cchPath, "%s%s%s", pszRuntime, pszSlash, pszName);
}
