// The host's clients on real loopback sockets: the handshake, the words after
// it, the table of connections, the deadline for a proof, and what the end of
// a connection posts. The timed queue is a stand-in that records what the
// clients post.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "synth/host.h"

// --- the stand-in for the timed queue ------------------------------------------

std::atomic<bool> bStop;
static std::mutex mxPosted;
static std::vector<std::string> posted;
static std::vector<double> arrived; // each posted event's time, CLOCK_MONOTONIC

static std::atomic<int> nRoom{4096};
// Where set, each post takes a place of the room, and the test gives places
// back as the audio thread would play them.
static std::atomic<bool> bPostsTakeRoom{false};

int QueueRoom(void)
{
    return nRoom > 0 ? nRoom.load() : 0;
}

void Post(const MidiEvent *pEvent, double msArrived)
{
    if (bPostsTakeRoom)
        nRoom--;
    char sz[16];
    snprintf(sz, sizeof sz, "%02X %02X %02X", pEvent->bStatus, pEvent->bData1, pEvent->bData2);
    std::lock_guard<std::mutex> lock(mxPosted);
    posted.push_back(sz);
    arrived.push_back(msArrived);
}

namespace
{

const char kKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::vector<std::string> Posted()
{
    std::lock_guard<std::mutex> lock(mxPosted);
    return posted;
}

// Waits, within a limit, until the clients have posted n events.
std::vector<std::string> PostedOnce(size_t n)
{
    for (int i = 0; i < 200 && Posted().size() < n; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Posted();
}

// A proof of label on the port, of the checker's challenge and the prover's.
std::vector<uint8_t> Hmac(const char *pszLabel, int nPort, const uint8_t *pbCheckers,
                          const uint8_t *pbProvers, const char *pszKey = kKey)
{
    uint8_t abKey[KEY_BYTES];
    for (int i = 0; i < KEY_BYTES; i++)
        sscanf(pszKey + 2 * i, "%2hhx", &abKey[i]);
    uint8_t abProved[WIRE_PROVED_BYTES];
    WireProved(pszLabel, (uint16_t)nPort, pbCheckers, pbProvers, abProved);
    GHmac *pHmac = g_hmac_new(G_CHECKSUM_SHA256, abKey, sizeof abKey);
    g_hmac_update(pHmac, abProved, sizeof abProved);
    std::vector<uint8_t> proof(WIRE_PROOF_BYTES);
    gsize cb = proof.size();
    g_hmac_get_digest(pHmac, proof.data(), &cb);
    g_hmac_unref(pHmac);
    return proof;
}

const uint8_t kDeviceNonce[WIRE_NONCE_BYTES] = {7, 6, 5, 4, 3, 2, 1};

// The device's answer on the port: its proof, keyed with pszKey over
// pszLabel, and its own challenge.
std::vector<uint8_t> Proof(int nPort, const uint8_t *pbNonce, const char *pszKey = kKey,
                           const char *pszLabel = WIRE_DEVICE_LABEL)
{
    std::vector<uint8_t> answer = Hmac(pszLabel, nPort, pbNonce, kDeviceNonce, pszKey);
    answer.insert(answer.end(), kDeviceNonce, kDeviceNonce + WIRE_NONCE_BYTES);
    return answer;
}

// What a good welcome is: the byte, and the host's proof on the port, of
// the device's challenge and its own.
std::vector<uint8_t> Welcome(int nPort, const std::vector<uint8_t> &challenge)
{
    std::vector<uint8_t> welcome = {WIRE_WELCOME};
    std::vector<uint8_t> proof = Hmac(WIRE_HOST_LABEL, nPort, kDeviceNonce, challenge.data());
    welcome.insert(welcome.end(), proof.begin(), proof.end());
    return welcome;
}

std::vector<uint8_t> Word(uint32_t dw)
{
    return {(uint8_t)dw, (uint8_t)(dw >> 8), (uint8_t)(dw >> 16), (uint8_t)(dw >> 24)};
}

// Bytes read within ms, up to cb; fewer where the host closed.
std::vector<uint8_t> Receive(int fd, size_t cb, int ms = 3000)
{
    std::vector<uint8_t> got;
    while (got.size() < cb)
    {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, ms) <= 0)
            break;
        uint8_t ab[64];
        ssize_t n = recv(fd, ab, std::min(sizeof ab, cb - got.size()), 0);
        if (n <= 0)
            break;
        got.insert(got.end(), ab, ab + n);
    }
    return got;
}

// Whether the host closed the connection within ms.
bool Closed(int fd, int ms = 3000)
{
    pollfd pfd = {fd, POLLIN, 0};
    uint8_t b;
    return poll(&pfd, 1, ms) == 1 && recv(fd, &b, 1, MSG_DONTWAIT) == 0;
}

class Clients : public ::testing::Test
{
  protected:
    int fdListen = -1, nPort = 0;
    std::thread serving;

    void SetUp() override
    {
        setenv("TONEBIRD_SYNTH_KEY", kKey, 1);
        ASSERT_TRUE(ReadKey());
        posted.clear();
        bStop = false;
        bPostsTakeRoom = false;
        nRoom = 4096;
        fdListen = Listen(0);
        sockaddr_in addr = {};
        socklen_t cb = sizeof addr;
        getsockname(fdListen, (sockaddr *)&addr, &cb);
        nPort = ntohs(addr.sin_port);
        serving = std::thread(ServeClients, fdListen);
    }

    void TearDown() override
    {
        bStop = true;
        serving.join();
        EndClients();
        close(fdListen);
    }

    int Connect()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)nPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, (sockaddr *)&addr, sizeof addr));
        return fd;
    }

    // The greeting's challenge, once it is in.
    std::vector<uint8_t> Challenge(int fd)
    {
        std::vector<uint8_t> greeting = Receive(fd, WIRE_MAGIC_BYTES + WIRE_NONCE_BYTES);
        EXPECT_EQ(size_t(WIRE_MAGIC_BYTES + WIRE_NONCE_BYTES), greeting.size());
        EXPECT_EQ(0, memcmp(greeting.data(), WIRE_MAGIC, WIRE_MAGIC_BYTES));
        greeting.resize(WIRE_MAGIC_BYTES + WIRE_NONCE_BYTES);
        return std::vector<uint8_t>(greeting.begin() + WIRE_MAGIC_BYTES, greeting.end());
    }

    void Send(int fd, const std::vector<uint8_t> &bytes)
    {
        ASSERT_EQ((ssize_t)bytes.size(), send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }

    // A client that has proved itself and been welcomed.
    int Proven()
    {
        int fd = Connect();
        std::vector<uint8_t> challenge = Challenge(fd);
        Send(fd, Proof(nPort, challenge.data()));
        EXPECT_EQ(Welcome(nPort, challenge), Receive(fd, 1 + WIRE_PROOF_BYTES));
        return fd;
    }

    // How long a client with the proof waits for its welcome.
    double SecondsToWelcome()
    {
        auto start = std::chrono::steady_clock::now();
        int fd = Connect();
        std::vector<uint8_t> challenge = Challenge(fd);
        Send(fd, Proof(nPort, challenge.data()));
        EXPECT_EQ(Welcome(nPort, challenge), Receive(fd, 1 + WIRE_PROOF_BYTES));
        close(fd);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

} // namespace

TEST_F(Clients, AProofInAnyPiecesIsWelcomedAndItsWordsPlay)
{
    // The proof alone, split across writes; or with words in the same write,
    // a word itself split.
    for (bool bTogether : {false, true})
    {
        SCOPED_TRACE(bTogether ? "proof and words in one write" : "proof in two writes");
        posted.clear();
        arrived.clear();
        int fd = Connect();
        std::vector<uint8_t> challenge = Challenge(fd);
        std::vector<uint8_t> proof = Proof(nPort, challenge.data());
        std::vector<uint8_t> note = Word(0x643C90), off = Word(0x3C90);
        if (bTogether)
        {
            std::vector<uint8_t> bytes = proof;
            bytes.insert(bytes.end(), note.begin(), note.end());
            bytes.insert(bytes.end(), off.begin(), off.begin() + 2);
            Send(fd, bytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Send(fd, std::vector<uint8_t>(off.begin() + 2, off.end()));
        }
        else
        {
            Send(fd, std::vector<uint8_t>(proof.begin(), proof.begin() + 5));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Send(fd, std::vector<uint8_t>(proof.begin() + 5, proof.end()));
        }
        EXPECT_EQ(Welcome(nPort, challenge), Receive(fd, 1 + WIRE_PROOF_BYTES));
        double msSent = MonotonicMs();
        if (!bTogether)
        {
            Send(fd, note);
            Send(fd, off);
        }
        EXPECT_EQ((std::vector<std::string>{"90 3C 64", "90 3C 00"}), PostedOnce(2));
        // Each word's time is the kernel's stamp of its arrival, on the
        // monotonic clock: after it was sent, before it was read back here.
        double msRead = MonotonicMs();
        for (size_t i = 0; i < 2 && i < arrived.size(); i++)
        {
            EXPECT_GE(arrived[i], msSent - (bTogether ? 50 : 0)) << i;
            EXPECT_LE(arrived[i], msRead) << i;
        }
        close(fd);
        // Its end: the key it let go needs no note-off, only the pedals' release.
        std::vector<std::string> all = PostedOnce(7);
        EXPECT_EQ(
            (std::vector<std::string>{"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00", "B0 78 00"}),
            std::vector<std::string>(all.begin() + 2, all.end()));
    }
}

TEST_F(Clients, NothingUnprovenPlays)
{
    const struct
    {
        const char *what;
        const char *pszKey; // the proof's, or NULL for a proof of the wrong challenge
        const char *pszLabel;
        int nPortOff;   // the port that the proof names, from the host's
        bool bOtherOwn; // the proof of a challenge other than the one sent with it
    } cases[] = {
        {"another key", "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100",
         WIRE_DEVICE_LABEL, 0, false},
        {"another challenge", NULL, WIRE_DEVICE_LABEL, 0, false},
        {"the host's proof sent back as the device's", kKey, WIRE_HOST_LABEL, 0, false},
        // What a device connected to a program between it and the host
        // proves: the port that it connected to is the program's.
        {"the port of a relay", kKey, WIRE_DEVICE_LABEL, 1, false},
        {"the port of a relay below", kKey, WIRE_DEVICE_LABEL, -1, false},
        {"another challenge of the device's own", kKey, WIRE_DEVICE_LABEL, 0, true},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        int fd = Connect();
        std::vector<uint8_t> challenge = Challenge(fd);
        if (c.pszKey == NULL)
            challenge[0] ^= 1;
        std::vector<uint8_t> bytes =
            Proof(nPort + c.nPortOff, challenge.data(), c.pszKey ? c.pszKey : kKey, c.pszLabel);
        if (c.bOtherOwn)
            bytes[WIRE_PROOF_BYTES] ^= 1;
        std::vector<uint8_t> note = Word(0x643C90);
        bytes.insert(bytes.end(), note.begin(), note.end());
        Send(fd, bytes);
        EXPECT_TRUE(Closed(fd));
        close(fd);
    }
    EXPECT_TRUE(PostedOnce(1).empty());
}

TEST_F(Clients, AConnectionWithoutAProofIsDroppedAtItsDeadline)
{
    int fd = Connect();
    Challenge(fd);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Closed(fd, 5000));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(s, 0.3);
    EXPECT_LT(s, 1.5);
    close(fd);
}

TEST_F(Clients, UnprovenConnectionsNeverKeepTheDeviceOut)
{
    // More silent connections than the places for them, held open: the
    // oldest give their places up, and a client with its proof plays.
    std::vector<int> silent;
    for (int i = 0; i < 100; i++)
    {
        silent.push_back(Connect());
        Challenge(silent.back());
    }
    EXPECT_TRUE(Closed(silent.front(), 1000)) << "the oldest keeps its place";
    EXPECT_LT(SecondsToWelcome(), 1.0);
    for (int fdSilent : silent)
        close(fdSilent);
}

TEST_F(Clients, OneMoreThanSixteenPlayingIsRefused)
{
    std::vector<int> playing;
    for (int i = 0; i < 17; i++)
    {
        playing.push_back(Connect());
        std::vector<uint8_t> challenge = Challenge(playing.back());
        Send(playing.back(), Proof(nPort, challenge.data()));
        std::vector<uint8_t> got = Receive(playing.back(), 1 + WIRE_PROOF_BYTES, 1000);
        EXPECT_EQ(i < 16 ? Welcome(nPort, challenge) : std::vector<uint8_t>{}, got) << i;
    }
    EXPECT_TRUE(Closed(playing.back(), 100));
    for (int fd : playing)
        close(fd);
}

TEST_F(Clients, AnotherUsersConnectionIsEndedBeforeItsGreeting)
{
    if (getuid() != 0)
        GTEST_SKIP() << "only root can connect as another user here";
    // A child of another user's (nobody's) connects and reads what it is told.
    int afd[2];
    ASSERT_EQ(0, pipe(afd));
    pid_t pid = fork();
    if (pid == 0)
    {
        close(afd[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)nPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (sockaddr *)&addr, sizeof addr) != 0)
            _exit(4);
        uint8_t ab[64];
        ssize_t cb = recv(fd, ab, sizeof ab, 0); // 0 once the host has closed it
        _exit(cb == 0 ? 0 : 5);
    }
    close(afd[1]);
    int nStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    close(afd[0]);
    EXPECT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(0, WEXITSTATUS(nStatus)) << "3, 4: no such user or no connection; 5: greeted";
    // The piano's own user is greeted as before.
    int fd = Connect();
    Challenge(fd);
    close(fd);
}

TEST_F(Clients, AFloodOfConnectionsKeepsNoProvenOneOut)
{
    // A child, of the piano's user or of nobody's, opens 5,000 connections as
    // fast as it can, the first 900 or so left open (its limit of open
    // files), the rest closed at once; meanwhile a client with the proof
    // connects, and is welcomed within a second.
    for (bool bNobody : {false, true})
    {
        SCOPED_TRACE(bNobody ? "nobody's" : "the piano's user's");
        if (bNobody && getuid() != 0)
            continue; // only root can connect as another user here
        pid_t pid = fork();
        if (pid == 0)
        {
            // The flood is what the host must withstand; the cores are not. At
            // the lowest priority it floods as fast as a spare core lets it,
            // and cannot keep the proven client from running on a machine of
            // one or two cores.
            if (nice(19) == -1 || (bNobody && (setgid(65534) != 0 || setuid(65534) != 0)))
                _exit(3);
            sockaddr_in addr = {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons((uint16_t)nPort);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            for (int i = 0; i < 5000; i++)
            {
                int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                connect(fd, (sockaddr *)&addr, sizeof addr);
                if (fd >= 900)
                    close(fd);
            }
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_LT(SecondsToWelcome(), 1.0);
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        EXPECT_EQ(0, WEXITSTATUS(nStatus));
    }
}

TEST_F(Clients, AFullQueueLeavesWhatComesUnreadUntilThereIsRoom)
{
    int fd = Connect();
    std::vector<uint8_t> challenge = Challenge(fd);
    Send(fd, Proof(nPort, challenge.data()));
    EXPECT_EQ(Welcome(nPort, challenge), Receive(fd, 1 + WIRE_PROOF_BYTES));
    nRoom = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 500; i++)
    {
        std::vector<uint8_t> word = Word(i % 2 ? 0x3C90u : 0x643C90u);
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    Send(fd, bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Posted().empty()) << "read while the queue had no room";
    nRoom = 4096;
    std::vector<std::string> all = PostedOnce(500);
    ASSERT_EQ(500u, all.size());
    EXPECT_EQ("90 3C 64", all.front());
    EXPECT_EQ("90 3C 00", all.back()) << "every word, in order, the last note-off too";
    close(fd);
}

TEST_F(Clients, TheEndOfAConnectionEndsWhatItLeftSounding)
{
    int fd = Connect();
    std::vector<uint8_t> challenge = Challenge(fd);
    std::vector<uint8_t> bytes = Proof(nPort, challenge.data());
    for (uint32_t dw : {0x643C90u, 0x7F40B1u, 0x644591u})
    {
        std::vector<uint8_t> word = Word(dw);
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    Send(fd, bytes);
    EXPECT_EQ(Welcome(nPort, challenge), Receive(fd, 1 + WIRE_PROOF_BYTES));
    PostedOnce(3);
    close(fd);
    EXPECT_EQ(
        (std::vector<std::string>{"90 3C 64", "B1 40 7F", "91 45 64", "F0 00 00", "B0 40 00",
                                  "B0 42 00", "B0 45 00", "80 3C 00", "B0 78 00", "F0 01 00",
                                  "B1 40 00", "B1 42 00", "B1 45 00", "81 45 00", "B1 78 00"}),
        PostedOnce(15));
}

TEST_F(Clients, AFloodWaitsInItsOwnSocketNotAheadOfAnotherClient)
{
    // A queue of 256 places, played 32 a millisecond; one client floods it
    // with 100,000 words while the other plays a key, connected before the
    // flooder or after it. The key is posted soon, not behind the flood.
    for (bool bFlooderFirst : {false, true})
    {
        SCOPED_TRACE(bFlooderFirst ? "the flooder connected first" : "the key's client first");
        {
            std::lock_guard<std::mutex> lock(mxPosted);
            posted.clear();
        }
        nRoom = 256;
        bPostsTakeRoom = true;
        int fdFlooder = bFlooderFirst ? Proven() : -1;
        int fdKey = Proven();
        if (!bFlooderFirst)
            fdFlooder = Proven();
        std::atomic<bool> bPlaying{true};
        std::thread player([&] {
            while (bPlaying)
            {
                nRoom = std::min(256, nRoom + 32);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::thread flooder([&] {
            std::vector<uint8_t> bytes;
            for (int i = 0; i < 100000; i++)
            {
                std::vector<uint8_t> word = Word(0x0001BFu | (uint32_t)(i % 128) << 16);
                bytes.insert(bytes.end(), word.begin(), word.end());
            }
            send(fdFlooder, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        });
        PostedOnce(2000); // the flood under way
        auto sent = std::chrono::steady_clock::now();
        Send(fdKey, Word(0x643C90));
        double s = 10;
        for (int i = 0; i < 2000; i++)
        {
            std::vector<std::string> all = Posted();
            if (std::find(all.begin(), all.end(), "90 3C 64") != all.end())
            {
                s = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_LT(s, 0.1) << "the key waited behind the flood";
        printf("  the key posted %.1f ms after it was sent\n", s * 1000);
        close(fdKey);
        shutdown(fdFlooder, SHUT_RDWR); // what is left of the flood goes unsent
        flooder.join();
        close(fdFlooder);
        bPlaying = false;
        player.join();
        bPostsTakeRoom = false;
        nRoom = 4096;
    }
}

TEST(Key, OnlySixtyFourHexDigitsAreAKey)
{
    for (const char *psz :
         {"", "0011", "zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
          "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff00"})
    {
        setenv("TONEBIRD_SYNTH_KEY", psz, 1);
        EXPECT_FALSE(ReadKey()) << psz;
    }
    unsetenv("TONEBIRD_SYNTH_KEY");
    EXPECT_FALSE(ReadKey());
    setenv("TONEBIRD_SYNTH_KEY", kKey, 1);
    EXPECT_TRUE(ReadKey());
}

TEST(Log, RefusalsAreSaidTwentyAMinuteAtMost)
{
    // Within the minute that the refusals above began, as in a run of its own.
    int nSaid = 0;
    for (int i = 0; i < 100; i++)
        nSaid += MaySay();
    EXPECT_LE(nSaid, 20);
    EXPECT_FALSE(MaySay());
}
