// What the outputs look for to say whether their server is here: a socket
// that answers, a path in the user's runtime folder, a card that the kernel
// lists.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "synth/host.h"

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

// A card as the kernel lists it in /proc/asound/cards: its number after
// blanks, a blank and the card's id in brackets (" 0 [PCH     ]: ...").
// The lines of a card's long name begin with blanks alone; a machine
// without cards has the one line "--- no soundcards ---".
bool CardsListed(const char *pszPath)
{
    FILE *pf = fopen(pszPath, "re");
    if (pf == NULL)
        return false;
    bool bListed = false;
    char szLine[512];
    bool bLineStart = true;
    while (!bListed && fgets(szLine, sizeof szLine, pf) != NULL)
    {
        const char *pch = szLine;
        while (*pch == ' ')
            pch++;
        const char *pchDigits = pch;
        while (isdigit((unsigned char)*pch))
            pch++;
        bListed = bLineStart && pch > pchDigits && pch[0] == ' ' && pch[1] == '[';
        // The rest of a longer line is not a line of its own.
        bLineStart = strchr(szLine, '\n') != NULL;
    }
    fclose(pf);
    return bListed;
}
