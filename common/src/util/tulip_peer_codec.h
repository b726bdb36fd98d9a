// Packing and unpacking for either end of a link, with the session key given
// per call. CNetMgr serves the agent: one global key, and only the commands
// and directions the agent itself sends or receives. A connection server
// keeps one key per agent link and a fleet simulator one per simulated agent,
// and each needs the other side's directions too (a server decodes requests
// 801 and encodes responses 401); this codec takes every row of the command
// table in both directions.
//
// The host form is the one CNetMgr uses: head integers in host order, a
// request's record at offset 74, a response's common response head at 74 and
// its record at 110. After unpacking, ucEncrypt is 0 and ulLength is the size
// of the host form. Nothing is allocated: the caller gives the output
// buffers, and each codec object holds one cipher work buffer (16 KiB), so an
// object serves one thread.
#pragma once

#include <cstdint>

#include "oi_symmetry.h"
#include "tulip_head.h"

class CTulipPeerCodec {
public:
    // pstRand: pad and salt source of the cipher (tests fix it); null: the
    // system's random bytes.
    explicit CTulipPeerCodec(const tOiRandSource* pstRand = nullptr) : m_pstRand(pstRand) {}

    // Host form to wire bytes in pucOut (ulCap bytes). pucKey: the 16-byte
    // session key, needed when ucEncrypt is 1. A response whose ulRet is not
    // 0 packs to the 111-byte head and common response head, in clear.
    // 0 with *pulLen set; 15005 (encryption asked without a key, or too long)
    // or 15009 (no record for the command and direction, encoder failure,
    // buffer too small).
    uint32_t Pack(const tTulipHead* pstPkg, const uint8_t* pucKey, uint8_t* pucOut, uint32_t ulCap,
                  uint32_t* pulLen);

    // Wire bytes (one whole packet) to host form in pucOut (ulCap bytes).
    // pucKey may be null while no key is agreed. 0 with *ppstPkg set; 15005
    // (encrypted body and no key), 15008 (bad frame, unknown command,
    // undecodable body, output too small) or 15031 (decryption failed).
    uint32_t Unpack(const uint8_t* pucPkg, uint32_t ulLen, const uint8_t* pucKey, uint8_t* pucOut,
                    uint32_t ulCap, tTulipHead** ppstPkg);

private:
    const tOiRandSource* m_pstRand;
    uint8_t m_aucCipher[MAX_PKG_LEN];
};
