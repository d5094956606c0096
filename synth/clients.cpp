// The clients: connections on loopback, each proved by the launcher's
// secret before anything it sends is played, read on the main thread and
// posted to the timed queue; what a connection left sounding ends with it.
#include <arpa/inet.h>
#include <errno.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "synth/host.h"

#define MAX_CLIENTS   16
#define PROOF_WAIT_MS 2000 // a device on this machine answers at once

enum ClientState
{
    CLIENT_FREE,
    CLIENT_PROVING, // greeted, its proof not yet in
    CLIENT_PLAYING
};

struct Client
{
    ClientState state;
    int fd;
    int nId; // numbers the connections in the log
    double msDeadline;
    uint8_t abNonce[WIRE_NONCE_BYTES];
    uint8_t abIn[WIRE_PROOF_BYTES + WIRE_WORD_BYTES];
    int cbIn;
    ClientNotes notes;
};

static Client clients[MAX_CLIENTS];
static ClientNotes *apNotes[MAX_CLIENTS];
static uint8_t abKey[KEY_BYTES];

static void Drop(Client *pClient, const char *pszWhy)
{
    if (MaySay())
        Say("client %d refused: %s", pClient->nId, pszWhy);
    close(pClient->fd);
    pClient->state = CLIENT_FREE;
}

// The connection has ended, however: what it left sounding ends with it.
static void EndClient(Client *pClient)
{
    static MidiEvent aEnding[MIDI_CHANNELS * (MIDI_KEYS + 1)];
    int nHeld = HeldKeys(&pClient->notes);
    int n = EndingEvents(&pClient->notes, aEnding, sizeof aEnding / sizeof aEnding[0]);
    for (int i = 0; i < n; i++)
        Post(&aEnding[i], MonotonicMs());
    Say("client %d gone: ended %d notes", pClient->nId, nHeld);
    close(pClient->fd);
    pClient->state = CLIENT_FREE;
}

static void Accept(int fdListen)
{
    static int nConnections;
    int fd = accept4(fdListen, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    int i = 0;
    while (i < MAX_CLIENTS && clients[i].state != CLIENT_FREE)
        i++;
    if (i == MAX_CLIENTS)
    {
        if (MaySay())
            Say("connection refused: %d clients already", MAX_CLIENTS);
        close(fd);
        return;
    }
    int nOn = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
    // The kernel's time of each arrival: a message's delay does not depend
    // on how soon this thread wakes to read it.
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &nOn, sizeof nOn);
    Client *pClient = &clients[i];
    memset(pClient, 0, sizeof *pClient);
    pClient->fd = fd;
    pClient->nId = ++nConnections;
    pClient->state = CLIENT_PROVING;
    pClient->msDeadline = NowMs() + PROOF_WAIT_MS;
    uint8_t abGreeting[WIRE_MAGIC_BYTES + WIRE_NONCE_BYTES];
    memcpy(abGreeting, WIRE_MAGIC, WIRE_MAGIC_BYTES);
    if (getrandom(pClient->abNonce, sizeof pClient->abNonce, 0) != sizeof pClient->abNonce)
    {
        Drop(pClient, "no randomness for its challenge");
        return;
    }
    memcpy(abGreeting + WIRE_MAGIC_BYTES, pClient->abNonce, WIRE_NONCE_BYTES);
    if (send(fd, abGreeting, sizeof abGreeting, MSG_NOSIGNAL) != (ssize_t)sizeof abGreeting)
        Drop(pClient, "could not be greeted");
}

static bool ProofHolds(const Client *pClient, const uint8_t *pbProof)
{
    GHmac *pHmac = g_hmac_new(G_CHECKSUM_SHA256, abKey, sizeof abKey);
    g_hmac_update(pHmac, pClient->abNonce, sizeof pClient->abNonce);
    uint8_t abWant[WIRE_PROOF_BYTES];
    gsize cbWant = sizeof abWant;
    g_hmac_get_digest(pHmac, abWant, &cbWant);
    g_hmac_unref(pHmac);
    uint8_t bDiffer = 0; // every byte looked at, whatever the first difference
    for (int i = 0; i < WIRE_PROOF_BYTES; i++)
        bDiffer |= abWant[i] ^ pbProof[i];
    return bDiffer == 0 && cbWant == sizeof abWant;
}

static const char *DecodedName(Decoded d)
{
    switch (d)
    {
    case DECODED_BAD_DATA:
        return "a data byte of 0x80 or above";
    case DECODED_BAD_WORD:
        return "more than a short message";
    case DECODED_NO_STATUS:
        return "data with no status";
    case DECODED_UNKNOWN:
        return "an unknown status";
    default:
        return "";
    }
}

static void TakeWord(Client *pClient, const uint8_t *pb, double msArrived)
{
    uint32_t dw = pb[0] | pb[1] << 8 | pb[2] << 16 | (uint32_t)pb[3] << 24;
    MidiEvent event;
    Decoded d = DecodeWord(&pClient->notes, dw, &event);
    if (d == DECODED_EVENT)
    {
        Post(&event, msArrived);
        TrackEvent(apNotes, MAX_CLIENTS, (int)(pClient - clients), &event);
    }
    else if (d != DECODED_IGNORED && MaySay())
    {
        Say("client %d: dropped 0x%08X, %s", pClient->nId, dw, DecodedName(d));
    }
}

// When what recvmsg read arrived, on CLOCK_MONOTONIC: the kernel's stamp is
// on the realtime clock. Now, where there is none or it is not to be trusted.
static double ArrivalMs(msghdr *pMessage)
{
    double msNow = MonotonicMs();
    for (cmsghdr *pc = CMSG_FIRSTHDR(pMessage); pc != NULL; pc = CMSG_NXTHDR(pMessage, pc))
    {
        if (pc->cmsg_level != SOL_SOCKET || pc->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec tsStamp, tsReal;
        memcpy(&tsStamp, CMSG_DATA(pc), sizeof tsStamp);
        clock_gettime(CLOCK_REALTIME, &tsReal);
        double msAgo =
            (tsReal.tv_sec - tsStamp.tv_sec) * 1000.0 + (tsReal.tv_nsec - tsStamp.tv_nsec) / 1e6;
        return msAgo >= 0 && msAgo < 1000 ? msNow - msAgo : msNow; // a clock set meanwhile
    }
    return msNow;
}

static void Read(Client *pClient)
{
    uint8_t ab[4096];
    iovec iov = {ab, sizeof ab};
    alignas(cmsghdr) char acControl[CMSG_SPACE(sizeof(timespec))];
    msghdr message = {};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = acControl;
    message.msg_controllen = sizeof acControl;
    ssize_t cb = recvmsg(pClient->fd, &message, 0);
    double msArrived = cb > 0 ? ArrivalMs(&message) : 0;
    if (cb == 0 || (cb < 0 && errno != EAGAIN && errno != EINTR))
    {
        if (pClient->state == CLIENT_PROVING)
            Drop(pClient, "left without a proof");
        else
            EndClient(pClient);
        return;
    }
    for (ssize_t i = 0; i < cb && pClient->state != CLIENT_FREE; i++)
    {
        pClient->abIn[pClient->cbIn++] = ab[i];
        if (pClient->state == CLIENT_PROVING && pClient->cbIn == WIRE_PROOF_BYTES)
        {
            if (!ProofHolds(pClient, pClient->abIn))
            {
                Drop(pClient, "a wrong proof");
                return;
            }
            uint8_t bWelcome = WIRE_WELCOME;
            send(pClient->fd, &bWelcome, 1, MSG_NOSIGNAL);
            pClient->state = CLIENT_PLAYING;
            pClient->cbIn = 0;
            Say("client %d connected", pClient->nId);
        }
        else if (pClient->state == CLIENT_PLAYING && pClient->cbIn == WIRE_WORD_BYTES)
        {
            TakeWord(pClient, pClient->abIn, msArrived);
            pClient->cbIn = 0;
        }
    }
}

bool ReadKey(void)
{
    const char *psz = getenv("TONEBIRD_SYNTH_KEY");
    return psz != NULL && WireReadKey(psz, abKey);
}

int Listen(int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int nOn = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn); // the same port after a restart
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // this machine only
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof addr) < 0 || listen(fd, 8) < 0)
    {
        Say("cannot listen on 127.0.0.1:%d: %s", nPort, strerror(errno));
        exit(1);
    }
    return fd;
}

void ServeClients(int fdListen)
{
    for (int i = 0; i < MAX_CLIENTS; i++)
        apNotes[i] = &clients[i].notes;
    while (!bStop)
    {
        pollfd afd[MAX_CLIENTS + 1];
        Client *apPolled[MAX_CLIENTS + 1];
        int n = 0;
        afd[n++] = {fdListen, POLLIN, 0};
        double msNext = NowMs() + 1000;
        for (Client &client : clients)
        {
            if (client.state == CLIENT_FREE)
                continue;
            if (client.state == CLIENT_PROVING && client.msDeadline < msNext)
                msNext = client.msDeadline;
            apPolled[n] = &client;
            afd[n++] = {client.fd, POLLIN, 0};
        }
        int msWait = (int)(msNext - NowMs());
        if (poll(afd, n, msWait > 0 ? msWait + 1 : 0) < 0 && errno != EINTR)
            break;
        for (int i = 1; i < n; i++)
            if (afd[i].revents & (POLLIN | POLLHUP | POLLERR))
                Read(apPolled[i]);
        if (afd[0].revents & POLLIN)
            Accept(fdListen);
        double msNow = NowMs();
        for (Client &client : clients)
            if (client.state == CLIENT_PROVING && client.msDeadline <= msNow)
                Drop(&client, "no proof in time");
    }
}

void EndClients(void)
{
    for (Client &client : clients)
        if (client.state == CLIENT_PLAYING)
            EndClient(&client);
}
