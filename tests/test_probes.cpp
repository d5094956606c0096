// How the host tells whether an output's server is here: the kernel's list of
// sound cards, as /proc/asound/cards shows it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "synth/host.h"

namespace
{

// The list in a file of its own, as the kernel would show it.
bool Listed(const std::string &cards)
{
    char szPath[] = "/tmp/tonebird-cards-XXXXXX";
    int fd = mkstemp(szPath);
    EXPECT_GE(fd, 0);
    EXPECT_EQ((ssize_t)cards.size(), write(fd, cards.data(), cards.size()));
    close(fd);
    bool bListed = CardsListed(szPath);
    unlink(szPath);
    return bListed;
}

} // namespace

TEST(Probes, ASoundCardIsHereWhereTheKernelListsOne)
{
    const std::string longName(600, 'x');
    const struct
    {
        const char *pszWhat;
        std::string cards;
        bool bListed;
    } aCases[] = {
        {"one card",
         " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
         "                      HDA Intel PCH at 0xf7f10000 irq 32\n",
         true},
        {"the tenth card, after others",
         " 0 [Loopback       ]: Loopback - Loopback\n                      Loopback 1\n"
         "10 [USB            ]: USB-Audio - USB Audio\n",
         true},
        {"a card after a long name", " 3 [Dock           ]: USB-Audio - " + longName + "\n", true},
        {"no cards", "--- no soundcards ---\n", false},
        {"nothing", "", false},
        {"a long name's lines alone", "                      HDA Intel PCH at 0xf7f10000\n", false},
        {"a number without its id", " 0\n", false},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(c.bListed, Listed(c.cards)) << c.pszWhat;
    EXPECT_FALSE(CardsListed("/nonexistent/asound/cards"));
}
