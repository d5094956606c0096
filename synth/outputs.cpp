// Every output, listed once: as FluidSynth lists its audio drivers.
#include <string.h>

#include "synth/host.h"

extern const Output outputPipeWire, outputPulse, outputJack, outputAlsa, outputFile;

const Output *const apOutputs[] = {&outputPipeWire, &outputPulse, &outputJack,
                                   &outputAlsa,     &outputFile,  NULL};

const Output *FindOutput(const char *pszArg)
{
    for (int i = 0; apOutputs[i] != NULL; i++)
        if (strcmp(apOutputs[i]->pszArg, pszArg) == 0)
            return apOutputs[i];
    return NULL;
}
