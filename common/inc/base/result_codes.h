// Result codes of the agent: 0 is success, 10001... plugin, task and file
// results, 15001... general results. Codes and texts are declared once in
// SA_RESULT_CODES; the enum and the text table are derived from it.
#pragma once

#include <cstdint>

// X(name, value, text). A null text means the code exists without a text of
// its own and GetErrMsg falls back to "unkown err[%u]".
#define SA_RESULT_CODES(X)                                           \
    X(AG_RT_OK, 0, "ok")                                             \
    X(AG_RT_UNVALID_PLUGIN_ID, 10001, "unvalid plugin id")           \
    X(AG_RT_ERR_PLUGIN_STATUS, 10002, "err plugin status")           \
    X(AG_RT_UNVALID_TASK, 10003, "unvalid task")                     \
    X(AG_RT_SEND_2_PLUGIN_ERR, 10004, "send 2 plugin err")           \
    X(AG_RT_DOWNLOAD_FAIL, 10005, "download fail")                   \
    X(AG_RT_MD5_NOT_MATCH, 10006, "md5 not match")                   \
    X(AG_RT_FILE_FAIL, 10007, "file fail")                           \
    X(AG_RT_DST_IS_LINK, 10008, nullptr)                             \
    X(AG_RT_RENAME_FAIL, 10009, nullptr)                             \
    X(AG_RT_NULL_ARG, 10010, nullptr)                                \
    X(AG_RT_BACKUP_FAIL, 10011, nullptr)                             \
    X(AG_RT_NO_CONN_IP, 10012, nullptr)                              \
    X(AG_RT_FUNC_UNIMPLEMENT, 15001, "func unimplement")             \
    X(AG_RT_UNKOWN_ERR, 15002, "unkown err")                         \
    X(AG_RT_ERR_FILE_OP, 15003, "err file op")                       \
    X(AG_RT_ERR_CNF, 15004, "err cnf")                               \
    X(AG_RT_INTERNAL_ERR, 15005, "internal err")                     \
    X(AG_RT_DH_ERR, 15006, "dh err")                                 \
    X(AG_RT_PLUGIN_ERR, 15007, "plugin err")                         \
    X(AG_RT_UNVALID_PKG, 15008, "unvalid pkg")                       \
    X(AG_RT_PACK_ERR, 15009, "pack err")                             \
    X(AG_RT_TIMEOUT, 15010, "timeout")                               \
    X(AG_RT_FRAMEWORK_ERR, 15011, "framewrok internal err")          \
    X(AG_RT_SEND_FAIL, 15012, "send fail")                           \
    X(AG_RT_EXEC_ERR, 15013, "exec err")                             \
    X(AG_RT_RM_FILE_ERR, 15014, "rm file err")                       \
    X(AG_RT_FILE_OPEN_ERR, 15015, "file open err")                   \
    X(AG_RT_FILE_READ_ERR, 15016, "file read err")                   \
    X(AG_RT_FILE_WRITE_ERR, 15017, "file write err")                 \
    X(AG_RT_UNZIP_ERR, 15018, "zip file uncompress err")             \
    X(AG_RT_DISCARD_DATA, 15019, "discard data")                     \
    X(AG_RT_FILE_LINK_ERR, 15020, "file link err")                   \
    X(AG_RT_UNKNOWN_PMSG, 15030, "unknown pmsg")                     \
    X(AG_RT_DECRYPT_ERR, 15031, "decrypt err")                       \
    X(AG_RT_FILE_EXECED_ERR, 15032, "file execed err")               \
    X(AG_RT_DATA_CACHE_FULL, 15033, "data cache full")               \
    X(AG_RT_CREATE_DIR_ERR, 15034, "create dir err")                 \
    X(AG_RT_DIRECT_DISCARD_DATA, 15035, "direct discard data")       \
    X(AG_RT_ADD_TIMER_ERR, 15036, "add timmer err")                  \
    X(AG_RT_FILE_NOT_EXIST, 15037, "file not exist")                 \
    X(AG_RT_FILE_STAT_ERR, 15038, "file stat err")                   \
    X(AG_RT_MALLOC_ERR, 15039, "malloc err")                         \
    X(AG_RT_FILE_LSEEK_ERR, 15040, "file lseek err")                 \
    X(AG_RT_FILE_UPLOAD, 15041, "file upload")                       \
    X(AG_RT_FILE_UPLOAD_TIMEOUT, 15042, "file upload timout")        \
    X(AG_RT_FILE_COMPRESS_ERR, 15043, "file compress err")           \
    X(AG_RT_FILE_NAME_OVERFLOW, 15044, "file name overflow")         \
    X(AG_RT_FILE_NOT_MATCH, 15045, "file not match")                 \
    X(AG_RT_FILE_UPLOADING, 15046, "file uploading")                 \
    X(AG_RT_PROXY_DATA_LEN_ILLEGAL, 15047, "proxy data len illegal") \
    X(AG_RT_VISUAL_ID_NOT_EXISTS, 15048, "visual id not exists")     \
    X(AG_RT_MD5_CALC_FAILED, 15049, "md5 calc failed")               \
    X(AG_RT_REAL_PATH_ERR, 15050, nullptr)                           \
    X(AG_RT_UNKNOWN_TYPE, 15052, nullptr)                            \
    X(AG_RT_ENV_FORBID, 15053, nullptr)                              \
    X(AG_RT_RUN_MODE_FORBID, 15054, nullptr)

enum : uint32_t {
#define SA_RESULT_ENUM(NAME, VALUE, TEXT) NAME = VALUE,
    SA_RESULT_CODES(SA_RESULT_ENUM)
#undef SA_RESULT_ENUM
};

// The text of a result code. A code without text of its own is formatted as
// "unkown err[<code>]" into a 64-byte static buffer that the next such call
// overwrites (single loop thread).
const char* GetErrMsg(uint32_t ulCode);
