// HashTable<T>: a multi-level open hash in one fixed block. Level i holds
// hash-base slots and places a key at slot key % prime_i, with descending
// prime moduli, so keys that collide on one level usually part on the next.
// A lookup costs at most one probe per level. T must be trivially copyable
// and carry a uint32_t member `key`; key 0 marks an empty slot. The block
// comes from calloc: a large one is fresh zero pages that become resident
// only where slots are written (the lock table is 7 MiB, nearly all empty).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "agent_framework/appframe/agent_log.h"

namespace SEC {

constexpr int MAX_HASH_TIMES = 100;

namespace hash_detail {

// Even numbers are not prime; an odd a is prime when no i in
// [3, min(a / 2, isqrt(a) + 1)] divides it. (1 counts as prime here.)
inline bool IsPrime(uint32_t a) {
    if (a % 2 == 0)
        return false;
    uint64_t iSqrt = static_cast<uint64_t>(std::sqrt(static_cast<double>(a)));
    while (iSqrt * iSqrt > a) --iSqrt;
    while ((iSqrt + 1) * (iSqrt + 1) <= a) ++iSqrt;
    const uint64_t iEnd = a / 2 < iSqrt + 1 ? a / 2 : iSqrt + 1;
    for (uint64_t i = 3; i <= iEnd; ++i)
        if (a % i == 0)
            return false;
    return true;
}

// The largest prime <= iStart; lowering stops once the candidate is below 3.
// Never answers 0: a level past the run of primes gets modulus 1 (one slot).
inline uint32_t PrimeAtOrBelow(int64_t iStart) {
    int64_t c = iStart;
    while (c >= 3 && !IsPrime(static_cast<uint32_t>(c))) --c;
    return c < 1 ? 1u : static_cast<uint32_t>(c);
}

}  // namespace hash_detail

template <class T>
class HashTable {
    static_assert(std::is_trivially_copyable<T>::value, "slots are copied and zeroed as bytes");
    static_assert(std::is_trivially_default_constructible<T>::value, "slots start as zero bytes");

public:
    HashTable() = default;
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    bool Init(int iHashBase, int iHashTimes) {
        if (!AGENT_ASSERT(!m_pHashMem) ||
            !AGENT_ASSERT(iHashTimes > 0 && iHashTimes <= MAX_HASH_TIMES) ||
            !AGENT_ASSERT(iHashBase > 0))
            return false;
        const size_t uiCount = static_cast<size_t>(iHashBase) * static_cast<size_t>(iHashTimes);
        m_pHashMem.reset(static_cast<T*>(std::calloc(uiCount, sizeof(T))));
        if (!m_pHashMem) {
            AGENT_LOG(ERR, "alloc hash table %d x %d failed", iHashBase, iHashTimes);
            return false;
        }
        m_iHashBase = iHashBase;
        m_iHashTimes = iHashTimes;
        int64_t iNext = iHashBase;
        for (int i = 0; i < iHashTimes; ++i) {
            m_adwPrimes[i] = hash_detail::PrimeAtOrBelow(iNext);
            iNext = static_cast<int64_t>(m_adwPrimes[i]) - 1;
        }
        return true;
    }

    T* GetElem(uint32_t dwKey) {
        if (dwKey == 0 || !m_pHashMem)
            return nullptr;
        for (int i = 0; i < m_iHashTimes; ++i) {
            T& stSlot = Slot(i, dwKey);
            if (stSlot.key == dwKey)
                return &stSlot;
        }
        return nullptr;
    }

    // Overwrites the slot already holding the key, else takes the first empty
    // slot along the levels; false when every level's slot is taken.
    bool InsertElem(const T& stElem) {
        if (!AGENT_ASSERT(stElem.key != 0) || !m_pHashMem)
            return false;
        T* pEmpty = nullptr;
        for (int i = 0; i < m_iHashTimes; ++i) {
            T& stSlot = Slot(i, stElem.key);
            if (stSlot.key == stElem.key) {
                stSlot = stElem;
                return true;
            }
            if (!pEmpty && stSlot.key == 0)
                pEmpty = &stSlot;
        }
        if (!pEmpty)
            return false;
        *pEmpty = stElem;
        return true;
    }

    void DelElem(uint32_t dwKey) {
        if (T* pSlot = GetElem(dwKey))
            std::memset(static_cast<void*>(pSlot), 0, sizeof(T));
    }

    uint32_t GetModulus(int iLevel) const {
        return iLevel >= 0 && iLevel < m_iHashTimes ? m_adwPrimes[iLevel] : 0;
    }
    int GetHashBase() const { return m_iHashBase; }
    int GetHashTimes() const { return m_iHashTimes; }

private:
    T& Slot(int iLevel, uint32_t dwKey) {
        return m_pHashMem
            .get()[static_cast<size_t>(iLevel) * m_iHashBase + dwKey % m_adwPrimes[iLevel]];
    }

    struct FreeDeleter {
        void operator()(T* p) const { std::free(p); }
    };

    std::unique_ptr<T, FreeDeleter> m_pHashMem;
    int m_iHashBase = 0;
    int m_iHashTimes = 0;
    uint32_t m_adwPrimes[MAX_HASH_TIMES] = {};
};

}  // namespace SEC
