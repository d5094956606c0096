// The clients: connections on loopback, each proved by the launcher's
// secret before anything it sends is played, read on the main thread and
// posted to the timed queue; what a connection left sounding ends with it.
#include <arpa/inet.h>
#include <errno.h>
#include <glib.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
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

#define MAX_CLIENTS   16 // playing at once
#define MAX_PROVING   64 // waiting for their proofs: a newcomer takes the oldest's place
#define MAX_SLOTS     (MAX_CLIENTS + MAX_PROVING)
#define PROOF_WAIT_MS 500 // a device on this machine answers within a millisecond or two
#define READ_BYTES    4096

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
    uint16_t wPort; // the one it connected to, which both proofs name
    uint8_t abNonce[WIRE_NONCE_BYTES];
    uint8_t abIn[WIRE_PROOF_BYTES + WIRE_NONCE_BYTES]; // a proof and a challenge, or a word
    int cbIn;
    bool bSaid; // its "connected" was said, so its "gone" is too
    ClientNotes notes;
};

static Client clients[MAX_SLOTS];
static ClientNotes *apNotes[MAX_SLOTS];
static uint8_t abKey[KEY_BYTES];
static int iFirstReader; // the slot that reads first in the next round

static void Drop(Client *pClient, const char *pszWhy)
{
    if (MaySay())
        Say("client %d refused: %s", pClient->nId, pszWhy);
    // What it sent after its proof is left unread until the proof holds; read
    // now (a little of it at most), so that it is told the end, not reset.
    uint8_t ab[READ_BYTES];
    for (int i = 0; i < 4 && recv(pClient->fd, ab, sizeof ab, MSG_DONTWAIT) > 0; i++)
        ;
    close(pClient->fd);
    pClient->state = CLIENT_FREE;
}

// The connection has ended, however: what it left sounding ends with it.
static void EndClient(Client *pClient)
{
    static MidiEvent aEnding[ENDING_EVENTS_MAX];
    int nHeld = HeldKeys(&pClient->notes);
    // The channels that another client plays on: what sounds there may be its.
    uint16_t wShared = 0;
    for (const Client &other : clients)
        if (&other != pClient && other.state == CLIENT_PLAYING)
            wShared |= other.notes.wChannels;
    int n = EndingEvents(&pClient->notes, wShared, aEnding, sizeof aEnding / sizeof aEnding[0]);
    for (int i = 0; i < n; i++)
        Post(&aEnding[i], MonotonicMs());
    if (pClient->bSaid)
        Say("client %d gone: ended %d notes", pClient->nId, nHeld);
    close(pClient->fd);
    pClient->state = CLIENT_FREE;
}

// The user that owns the other end of a loopback connection, from the
// kernel's socket diagnostics; -1 where they do not say.
static long PeerUid(int fd)
{
    sockaddr_in local = {}, peer = {};
    socklen_t cbLocal = sizeof local, cbPeer = sizeof peer;
    if (getsockname(fd, (sockaddr *)&local, &cbLocal) < 0 ||
        getpeername(fd, (sockaddr *)&peer, &cbPeer) < 0)
        return -1;
    int fdDiag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fdDiag < 0)
        return -1;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask = {};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    // Only a connected socket: one already closed is the kernel's, and is
    // reported as root's whoever opened it.
    ask.request.idiag_states = 1u << TCP_ESTABLISHED;
    // The other end's socket: its own address is our peer's.
    ask.request.id.idiag_sport = peer.sin_port;
    ask.request.id.idiag_dport = local.sin_port;
    ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    ask.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    long nUid = -1;
    alignas(nlmsghdr) char acAnswer[1024];
    if (sendto(fdDiag, &ask, sizeof ask, 0, (sockaddr *)&kernel, sizeof kernel) == sizeof ask)
    {
        ssize_t cb = recv(fdDiag, acAnswer, sizeof acAnswer, 0);
        const nlmsghdr *pHeader = (const nlmsghdr *)acAnswer;
        const inet_diag_msg *pFound = (const inet_diag_msg *)NLMSG_DATA(pHeader);
        if (cb > 0 && NLMSG_OK(pHeader, (size_t)cb) && pHeader->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            pFound->idiag_state == TCP_ESTABLISHED)
            nUid = pFound->idiag_uid;
    }
    close(fdDiag);
    return nUid;
}

static void Accept(int fdListen)
{
    static int nConnections;
    int fd = accept4(fdListen, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Another user's connection is ended before it is greeted: it takes no
    // place from the piano's device.
    long nUid = PeerUid(fd);
    if (nUid != (long)getuid())
    {
        if (MaySay())
            Say(nUid < 0 ? "connection refused: its user is unknown (or it has closed)"
                         : "connection refused: another user's (uid %ld)",
                nUid);
        close(fd);
        return;
    }
    // A place among those waiting for their proofs; the oldest of them gives
    // its place up where they are all taken.
    Client *pClient = NULL, *pOldest = NULL;
    int nProving = 0;
    for (Client &client : clients)
    {
        if (client.state == CLIENT_FREE && pClient == NULL)
            pClient = &client;
        if (client.state != CLIENT_PROVING)
            continue;
        nProving++;
        if (pOldest == NULL || client.msDeadline < pOldest->msDeadline)
            pOldest = &client;
    }
    if (nProving >= MAX_PROVING || pClient == NULL)
    {
        Drop(pOldest, "newer connections waiting");
        pClient = pOldest;
    }
    int nOn = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
    // The kernel's time of each arrival: a message's delay does not depend
    // on how soon this thread wakes to read it.
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &nOn, sizeof nOn);
    memset(pClient, 0, sizeof *pClient);
    sockaddr_in local = {};
    socklen_t cbLocal = sizeof local;
    getsockname(fd, (sockaddr *)&local, &cbLocal);
    pClient->wPort = ntohs(local.sin_port);
    pClient->fd = fd;
    pClient->nId = ++nConnections;
    pClient->state = CLIENT_PROVING;
    pClient->msDeadline = MonotonicMs() + PROOF_WAIT_MS;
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

static int Playing(void)
{
    int n = 0;
    for (const Client &client : clients)
        n += client.state == CLIENT_PLAYING;
    return n;
}

// A proof (wire/wire.h): the HMAC-SHA-256, keyed with the secret, of a
// label, the port, the checker's challenge and the prover's.
static void Prove(const char *pszLabel, uint16_t wPort, const uint8_t *pbCheckers,
                  const uint8_t *pbProvers, uint8_t *pbProof)
{
    uint8_t abProved[WIRE_PROVED_BYTES];
    WireProved(pszLabel, wPort, pbCheckers, pbProvers, abProved);
    GHmac *pHmac = g_hmac_new(G_CHECKSUM_SHA256, abKey, sizeof abKey);
    g_hmac_update(pHmac, abProved, sizeof abProved);
    gsize cbProof = WIRE_PROOF_BYTES;
    g_hmac_get_digest(pHmac, pbProof, &cbProof);
    g_hmac_unref(pHmac);
}

// The device's proof, on the port that this host listens on: one made for a
// port that another program listens on is refused.
static bool ProofHolds(const Client *pClient, const uint8_t *pbProof, const uint8_t *pbTheirs)
{
    uint8_t abWant[WIRE_PROOF_BYTES];
    Prove(WIRE_DEVICE_LABEL, pClient->wPort, pClient->abNonce, pbTheirs, abWant);
    return WireSameProof(abWant, pbProof);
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
        TrackEvent(apNotes, MAX_SLOTS, (int)(pClient - clients), &event);
    }
    else if (d == DECODED_MODE && MaySay())
    {
        Say("client %d: refused 0x%08X, a channel mode message (the piano's channels stay as "
            "they are)",
            pClient->nId, dw);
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

// Reads at most cbMax bytes; returns how many words it may have posted.
static int Read(Client *pClient, int cbMax)
{
    uint8_t ab[READ_BYTES];
    iovec iov = {ab, (size_t)(cbMax < READ_BYTES ? cbMax : READ_BYTES)};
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
        return 0;
    }
    for (ssize_t i = 0; i < cb && pClient->state != CLIENT_FREE; i++)
    {
        pClient->abIn[pClient->cbIn++] = ab[i];
        if (pClient->state == CLIENT_PROVING &&
            pClient->cbIn == WIRE_PROOF_BYTES + WIRE_NONCE_BYTES)
        {
            if (!ProofHolds(pClient, pClient->abIn, pClient->abIn + WIRE_PROOF_BYTES))
            {
                Drop(pClient, "a wrong proof");
                return 0;
            }
            if (Playing() >= MAX_CLIENTS)
            {
                Drop(pClient, "16 clients play already");
                return 0;
            }
            // The welcome, and the host's own proof: the device plays to
            // nobody who cannot give it.
            uint8_t abWelcome[1 + WIRE_PROOF_BYTES] = {WIRE_WELCOME};
            Prove(WIRE_HOST_LABEL, pClient->wPort, pClient->abIn + WIRE_PROOF_BYTES,
                  pClient->abNonce, abWelcome + 1);
            send(pClient->fd, abWelcome, sizeof abWelcome, MSG_NOSIGNAL);
            pClient->state = CLIENT_PLAYING;
            pClient->cbIn = 0;
            // A client that connects again and again says so within the
            // limit, and its end with it.
            pClient->bSaid = MaySayOf(SAID_CONNECTIONS);
            if (pClient->bSaid)
                Say("client %d connected", pClient->nId);
        }
        else if (pClient->state == CLIENT_PLAYING && pClient->cbIn == WIRE_WORD_BYTES)
        {
            TakeWord(pClient, pClient->abIn, msArrived);
            pClient->cbIn = 0;
        }
    }
    return cb > 0 ? (int)(cb + WIRE_WORD_BYTES - 1) / WIRE_WORD_BYTES : 0;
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
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof addr) < 0 || listen(fd, SOMAXCONN) < 0)
    {
        Say("cannot listen on 127.0.0.1:%d: %s", nPort, strerror(errno));
        exit(1);
    }
    return fd;
}

void ServeClients(int fdListen)
{
    for (int i = 0; i < MAX_SLOTS; i++)
        apNotes[i] = &clients[i].notes;
    while (!bStop)
    {
        pollfd afd[MAX_SLOTS + 1];
        int aiPolled[MAX_SLOTS]; // each slot's place in afd, or -1
        int n = 0;
        afd[n++] = {fdListen, POLLIN, 0};
        double msNext = MonotonicMs() + 1000;
        // While the queue has no room, the playing clients wait unread, and
        // the kernel holds what they send.
        bool bRoom = QueueRoom() > 0;
        for (int i = 0; i < MAX_SLOTS; i++)
        {
            Client &client = clients[i];
            aiPolled[i] = -1;
            if (client.state == CLIENT_FREE)
                continue;
            if (client.state == CLIENT_PROVING && client.msDeadline < msNext)
                msNext = client.msDeadline;
            if (client.state == CLIENT_PLAYING && !bRoom)
            {
                msNext = MonotonicMs() + 2;
                continue;
            }
            aiPolled[i] = n;
            afd[n++] = {client.fd, POLLIN, 0};
        }
        int msWait = (int)(msNext - MonotonicMs());
        if (poll(afd, n, msWait > 0 ? msWait + 1 : 0) < 0 && errno != EINTR)
            break;
        // The room is shared among the clients that have something to read,
        // in turn from a slot that moves on each round: a client that floods
        // takes its share, and the rest of its flood waits in its socket.
        int nRoom = QueueRoom(), nReaders = 0;
        for (int i = 0; i < MAX_SLOTS; i++)
            if (aiPolled[i] >= 0 && clients[i].state == CLIENT_PLAYING &&
                (afd[aiPolled[i]].revents & (POLLIN | POLLHUP | POLLERR)))
                nReaders++;
        int nShare = nReaders > 0 ? nRoom / nReaders : 0;
        if (nShare < 1)
            nShare = 1;
        for (int k = 0; k < MAX_SLOTS; k++)
        {
            int i = (iFirstReader + k) % MAX_SLOTS;
            Client *pClient = &clients[i];
            if (aiPolled[i] < 0 || !(afd[aiPolled[i]].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (pClient->state == CLIENT_PROVING)
            {
                // The proof alone: what comes after it waits for a share.
                Read(pClient, WIRE_PROOF_BYTES + WIRE_NONCE_BYTES - pClient->cbIn);
                continue;
            }
            int nWords = nShare < nRoom ? nShare : nRoom;
            if (pClient->state != CLIENT_PLAYING || nWords <= 0)
                continue; // the queue filled while this thread waited
            nRoom -= Read(pClient, nWords * WIRE_WORD_BYTES);
        }
        iFirstReader = (iFirstReader + 1) % MAX_SLOTS;
        if (afd[0].revents & POLLIN)
            Accept(fdListen);
        double msNow = MonotonicMs();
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
