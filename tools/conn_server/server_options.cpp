/*
 * Parses the test server's command line into tServerOptions. ParseServerOptions builds a table
 * that pairs each option's names with a lambda, and each lambda parses the option's value straight
 * into the options record. It hands the table to ParseOptions and at the end requires a key file
 * name. The helpers handle comma lists of command numbers, task specifications with escaped line
 * breaks, and bounded 32-bit numbers. Defaults come from the member initialisers of tServerOptions
 * and, for the key file, from CONN_SERVER_DEFAULT_KEYS set at build time.
 */
#include "server_options.h"

#include <cstring>
#include <vector>

#include "conn_common.h"

#ifndef CONN_SERVER_DEFAULT_KEYS
// Without a build-time default the key file name stays empty, and ParseServerOptions refuses to
// run unless --keys is given.
#define CONN_SERVER_DEFAULT_KEYS ""
#endif

// The text for --help; the values in parentheses match the initialisers of tServerOptions.
const char* ServerUsage() {
    return "usage: tulip-conn-server [options]\n"
           "  -l, --listen ADDR        listen address (127.0.0.1; loopback only)\n"
           "  -p, --port PORT          listen port (9988)\n"
           "  --keys FILE              Diffie-Hellman group and server key pair\n"
           "                           (tools/test_server_keys/dev_dh_server.txt)\n"
           "  --conf FILE              remote configuration answered to 402 (JSON)\n"
           "  --master ADDR:PORT       master named in 501 answers (this server)\n"
           "  --lb-status N            load status answered to 202 (0)\n"
           "  --clock-offset SECS      added to the server clock in 801 answers (0)\n"
           "  --svr-time SECS          fixed server time in 801 answers\n"
           "  --hb-update VER          801 answers carry action 1 with this version\n"
           "  --hb-discard PCT         801 answers carry action 2 with this percentage\n"
           "  --task ID:DESC           after the first heartbeat answered, send task ID\n"
           "                           (101) with the description DESC (\"\\n\" separates\n"
           "                           action lines); repeat for more tasks\n"
           "  --files DIR              answer downloads (601) from the files in DIR\n"
           "  --upload-dir DIR         fetch announced uploads (603, then 604) into DIR\n"
           "  --fetch-as NAME          ask for NAME in 604 instead of the announced file\n"
           "  --dl-skip-section N      answer a 601 for section N with section N+1\n"
           "  --drop-after N           close a link when its N-th packet arrives\n"
           "  --drop-on CMD            close a link when a CMD packet arrives\n"
           "  --silent CMD             never answer CMD\n"
           "  --error CMD=CODE         answer CMD with result CODE (e.g. 401=40010)\n"
           "  --garbage CMD            answer CMD with a framed packet of random bytes\n"
           "  --garbage-raw CMD        answer CMD with random bytes that are no packet\n"
           "  --misbehave-limit N      misbehave N times in all, then behave (0: always)\n"
           "  --max-conns N            links served at once (20000)\n"
           "  --quiet                  no JSON line per packet\n"
           "  --stats SECS             a JSON stats line every SECS seconds\n"
           "  -h, --help\n"
           "CMD options may be repeated or given as a comma list (--silent 801,402).\n";
}

namespace {

// Splits on commas and inserts each number, so "801,402" adds 801 and 402. The condition nStart <=
// s.size() also visits the piece after a final comma, which goes to ParseUint like any other
// piece.
bool ParseCmdList(const std::string& s, std::set<uint32_t>* pset) {
    size_t nStart = 0;
    while (nStart <= s.size()) {
        const size_t nEnd = s.find(',', nStart);
        // When no comma is left, npos as the length takes the rest of the string.
        const std::string sOne = s.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart);
        uint64_t ull = 0;
        if (!ParseUint(sOne, UINT32_MAX, &ull))
            return false;
        pset->insert(static_cast<uint32_t>(ull));
        if (nEnd == std::string::npos)
            break;
        nStart = nEnd + 1;
    }
    return true;
}

// "ID:DESC": the two characters "\n" in DESC stand for a line break.
bool ParseTask(const std::string& s, std::vector<tTaskPush>* pvTasks) {
    // The id is everything before the first colon, so the description may itself contain colons.
    const size_t nColon = s.find(':');
    uint64_t ullId = 0;
    if (nColon == std::string::npos || !ParseUint(s.substr(0, nColon), UINT64_MAX, &ullId))
        return false;
    tTaskPush st{ullId, "", 0};
    for (size_t i = nColon + 1; i < s.size(); ++i) {
        // A backslash followed by n becomes one line break and the n is skipped; any other
        // backslash is kept as it is.
        const bool bBreak = s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n';
        st.sDesc += bBreak ? '\n' : s[i];
        i += bBreak ? 1 : 0;
    }
    bool bWord = false;
    // Counts the lines that hold a character other than a space or tab. The extra pass at i ==
    // size acts as a final line break, so the last line counts too. Example: "ls\n\n  \nrm x"
    // gives 2.
    for (size_t i = 0; i <= st.sDesc.size(); ++i) {
        const char c = i < st.sDesc.size() ? st.sDesc[i] : '\n';
        if (c == '\n' || c == '\r') {
            st.ucActionCnt = static_cast<uint8_t>(st.ucActionCnt + (bWord ? 1 : 0));
            bWord = false;
        } else if (c != ' ' && c != '\t') {
            bWord = true;
        }
    }
    // An empty description, as in "7:", or one longer than 1023 bytes is refused.
    if (st.sDesc.empty() || st.sDesc.size() > 1023)
        return false;
    pvTasks->push_back(std::move(st));
    return true;
}

bool ParseU32(const std::string& s, uint32_t* pul) {
    uint64_t ull = 0;
    if (!ParseUint(s, UINT32_MAX, &ull))
        return false;
    *pul = static_cast<uint32_t>(ull);
    return true;
}

}  // namespace

bool ParseServerOptions(int argc, char** argv, tServerOptions* pstOpt, std::string* psErr,
                        bool* pbHelp) {
    tServerOptions& o = *pstOpt;
    // Set before the table is applied so that --keys can replace it.
    o.sKeyFile = CONN_SERVER_DEFAULT_KEYS;
    const std::vector<tOption> vecTable = {
        {{"-l", "--listen"},
         [&](const std::string& v) {
             // The listen address must be loopback, and so must the master address below.
             return ParseIpv4(v, &o.ulListenIp) && IsLoopbackIp(o.ulListenIp);
         }},
        {{"-p", "--port"},
         [&](const std::string& v) {
             uint64_t ull = 0;
             // Port 0 is refused, which leaves the range 1 to 65535.
             if (!ParseUint(v, 65535, &ull) || ull == 0)
                 return false;
             o.usPort = static_cast<uint16_t>(ull);
             return true;
         }},
        {{"--keys"},
         [&](const std::string& v) {
             o.sKeyFile = v;
             return true;
         }},
        {{"--conf"},
         [&](const std::string& v) {
             o.sConfFile = v;
             return true;
         }},
        {{"--master"},
         [&](const std::string& v) {
             return ParseAddrPort(v, &o.ulMasterIp, &o.usMasterPort) && IsLoopbackIp(o.ulMasterIp);
         }},
        {{"--lb-status"}, [&](const std::string& v) { return ParseU32(v, &o.ulLbStatus); }},
        {{"--clock-offset"},
         [&](const std::string& v) {
             // A leading minus is stripped and applied after parsing, so the offset lies between
             // -INT32_MAX and INT32_MAX: "-30" gives -30.
             const bool bNeg = !v.empty() && v[0] == '-';
             uint64_t ull = 0;
             if (!ParseUint(bNeg ? v.substr(1) : v, INT32_MAX, &ull))
                 return false;
             o.llClockOffset = bNeg ? -static_cast<int64_t>(ull) : static_cast<int64_t>(ull);
             return true;
         }},
        {{"--svr-time"},
         [&](const std::string& v) { return o.bFixedSvrTime = ParseU32(v, &o.ulFixedSvrTime); }},
        {{"--hb-update"},
         [&](const std::string& v) { return o.bHbUpdate = ParseU32(v, &o.ulHbUpdateVer); }},
        {{"--hb-discard"},
         [&](const std::string& v) { return o.bHbDiscard = ParseU32(v, &o.ulHbDiscardPct); }},
        {{"--task"}, [&](const std::string& v) { return ParseTask(v, &o.vTasks); }},
        {{"--files"}, [&](const std::string& v) { return !(o.sFilesDir = v).empty(); }},
        {{"--upload-dir"}, [&](const std::string& v) { return !(o.sUploadDir = v).empty(); }},
        {{"--fetch-as"}, [&](const std::string& v) { return !(o.sFetchAs = v).empty(); }},
        {{"--dl-skip-section"},
         [&](const std::string& v) {
             // A given section number replaces the default of -1, under which no section is
             // skipped.
             uint32_t ul = 0;
             const bool bOk = ParseU32(v, &ul);
             o.llDlSkipSection = ul;
             return bOk;
         }},
        {{"--drop-after"}, [&](const std::string& v) { return ParseU32(v, &o.ulDropAfter); }},
        {{"--drop-on"}, [&](const std::string& v) { return ParseCmdList(v, &o.setDropOn); }},
        {{"--silent"}, [&](const std::string& v) { return ParseCmdList(v, &o.setSilent); }},
        {{"--error"},
         [&](const std::string& v) {
             // In CMD=CODE both sides must be 32-bit numbers and the code must be non-zero, so
             // "401" alone or "401=0" is refused. A repeated command keeps its last code.
             const size_t nEq = v.find('=');
             uint32_t ulCmd = 0, ulCode = 0;
             if (nEq == std::string::npos || !ParseU32(v.substr(0, nEq), &ulCmd) ||
                 !ParseU32(v.substr(nEq + 1), &ulCode) || ulCode == 0)
                 return false;
             o.mapError[ulCmd] = ulCode;
             return true;
         }},
        {{"--garbage"}, [&](const std::string& v) { return ParseCmdList(v, &o.setGarbage); }},
        {{"--garbage-raw"},
         [&](const std::string& v) { return ParseCmdList(v, &o.setGarbageRaw); }},
        {{"--misbehave-limit"},
         [&](const std::string& v) { return ParseUint(v, UINT32_MAX, &o.ullMisbehaveLimit); }},
        {{"--max-conns"},
         [&](const std::string& v) {
             // Allows 1 to 1000000 links.
             return ParseU32(v, &o.ulMaxConns) && o.ulMaxConns > 0 && o.ulMaxConns <= 1000000;
         }},
        {{"--stats"}, [&](const std::string& v) { return ParseU32(v, &o.ulStatsSecs); }},
        {{"--quiet"}, nullptr, [&] { o.bQuiet = true; }},
    };
    // ParseOptions applies the table. The --quiet entry has no value handler and takes a
    // no-argument action instead.
    if (!ParseOptions(argc, argv, vecTable, pbHelp, psErr))
        return false;
    // Checked after all options are applied, so --keys counts wherever it appears on the line.
    if (o.sKeyFile.empty()) {
        *psErr = "no key file: give --keys FILE";
        return false;
    }
    return true;
}
