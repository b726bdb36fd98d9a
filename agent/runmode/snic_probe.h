// The smart network card status byte sent in acEcho[0] of the registration
// request (401). The card's driver shows three files in /proc/snic/:
// "snicType", "snicVersion" and "env". Without all three, or with
// snicType "none\n", the byte is 0. Otherwise bits 0-3 hold the card type
// (1, 2 or 5 for the supported cards, 3 for another text, 4 when snicType
// cannot be read) and bits 4-5 the side the agent runs on (2 host, 3 card,
// 1 other or unreadable). Each file is read whole into 1024 bytes and
// compared with its complete text, line end included.
#pragma once

#include <cstdint>
#include <string>

#define SA_PROC_SNIC_DIR "/proc/snic/"

// The status byte; *pbPresent (when given) tells whether a card was found.
uint8_t ProbeSnic(const std::string& sDir = SA_PROC_SNIC_DIR, bool* pbPresent = nullptr);
