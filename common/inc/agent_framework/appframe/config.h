// Reader of block-structured text configuration files:
//
//   # comment
//   [BLOCK]
//   key = value                 one value
//   key = a = b = c             several values, up to the reader's limit
//   key = "  quoted  "          quotes are removed, inner blanks kept
//   key = a\#b\tc               escapes: \# \= \\ and \r \n \t \b
//   key = first part <backslash>
//         second part           a single trailing backslash joins lines
//
// SEC::Config parses one file; SEC::CConfig owns it, reloads on change and
// offers typed look-ups. Nothing here throws.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace SEC {

class Config {
public:
    enum NodeType : int32_t { NODE_EMPTY = 0, NODE_VALUE = 1, NODE_KEY = 2, NODE_BLOCK = 3 };

    struct tNode {
        std::string sText;  // block name, key or value, trimmed and unescaped
        int32_t iType;
        int32_t iBlockIdx;  // 0 before the first header, then 1, 2, ...
    };

    // Physical lines longer than this are cut (the rest of the line is
    // skipped), and continued text stops growing at this size, so one
    // line never costs more memory than this.
    static constexpr size_t MAX_LINE_LEN = 64 * 1024;

    // Parses the file at once. When it cannot be opened, IsOpen() is false and
    // the list is empty ("File Open Error").
    explicit Config(const std::string& sFileName = "./my.cfg", char cSep = '=', int iMaxValCnt = 1);

    bool IsOpen() const { return m_bOpen; }
    const std::vector<tNode>& GetNodes() const { return m_vNodes; }

    // Number of the first block with this name, 0 when there is none.
    int FindBlock(const std::string& sBlockName) const;
    // Value iIdx (1-based) of the key in the block; false when absent
    // ("config block=%s name=%s not exist" on standard output with bPrint).
    bool GetValue(const std::string& sBlockName, const std::string& sName, int iIdx,
                  std::string& sValue, bool bPrint = false) const;
    // The same over the whole file, blocks ignored.
    bool GetValueAnyBlock(const std::string& sName, int iIdx, std::string& sValue,
                          bool bPrint = false) const;
    // Number of values of the key in the block, 0 when absent.
    int GetValCnt(const std::string& sBlockName, const std::string& sName) const;

    // Position of the first c at or after iBegPos that is not preceded by a
    // backslash (one at iBegPos itself always counts); -1 when none.
    static int findKeyChar(const std::string& s, char c, int iBegPos);
    // Unescaped occurrences of c.
    static int CountKeyChar(const std::string& s, char c);
    // Trailing then leading white space off; then one pair of enclosing
    // double quotes.
    static void Trim(std::string& s);
    static std::string Unescape(const std::string& s);

private:
    void Parse(std::FILE* pFile);
    void ParseLine(const std::string& sText);
    void AddNode(const std::string& sRaw, int32_t iType);
    // Index of the key node of sName in block iBlock, or -1.
    long FindKey(int iBlock, const std::string& sName) const;
    bool ValueAt(long lKeyPos, int iIdx, std::string& sValue) const;

    char m_cSep;
    int m_iMaxValCnt;
    int m_iBlockCnt = 0;
    bool m_bOpen = false;
    std::vector<tNode> m_vNodes;  // in file order; a key is followed by its values
};

class CConfig {
public:
    CConfig() = default;
    ~CConfig();
    CConfig(const CConfig&) = delete;
    CConfig& operator=(const CConfig&) = delete;

    // Drops the current parse and parses the file with separator '=' and at
    // most iMaxMultiValCnt values per key. False (with the ASSERT line
    // "...failed:[CConfig::LoadFile]File Open Error") when it cannot be read.
    bool LoadFile(const std::string& sFilePath, int iMaxMultiValCnt);
    // Loads the stored path again when IsModify says it changed.
    bool ReLoad();
    // Size or modification time differ from the last load (or stat fails).
    bool IsModify();

    int GetValCnt(const std::string& sBlockName, const std::string& sName);
    std::string GetValEx(const std::string& sBlockName, const std::string& sName, int iIdx,
                         bool* pbFound = nullptr);
    std::string GetVal(const std::string& sBlockName, const std::string& sName);
    int GetIntVal(const std::string& sBlockName, const std::string& sName, int iIdx = 0,
                  bool* pbFound = nullptr);
    bool IsBlockExist(const std::string& sBlockName);

    bool IsLoaded() const { return m_pConfig != nullptr; }
    const std::string& GetFilePath() const { return m_sConfigFilePath; }
    const std::string& GetFileDir() const { return m_sConfigFileDir; }

private:
    bool CheckLookUp(const std::string& sBlockName, const std::string* psName, int iIdx);

    Config* m_pConfig = nullptr;
    std::string m_sConfigFilePath;
    std::string m_sConfigFileDir;
    int32_t iMaxMultiValCnt = 1;
    struct stat m_stFileStat = {};
};

}  // namespace SEC
