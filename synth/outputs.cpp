// Every output, listed once, as FluidSynth lists its audio drivers: in order
// of preference for --output auto, which takes the first whose server is
// here. JACK and the recording are played only where named.
#include <string.h>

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
